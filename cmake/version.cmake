# Writes OUT, a header with the git description of SOURCE (PSU_VERSION),
# only when it changed, so that a build whose source did not change
# recompiles nothing. Run at every build: cmake -DSOURCE=... -DOUT=... -P
execute_process(COMMAND git -C ${SOURCE} describe --always --dirty --tags
                OUTPUT_VARIABLE description OUTPUT_STRIP_TRAILING_WHITESPACE
                ERROR_QUIET RESULT_VARIABLE failed)
if(failed OR description STREQUAL "")
    set(description "unknown (not built from a git checkout)")
endif()
file(WRITE ${OUT}.new "#define PSU_VERSION \"${description}\"\n")
configure_file(${OUT}.new ${OUT} COPYONLY)
file(REMOVE ${OUT}.new)
