# The web page: the server from Debian's cpp-httplib and the page's files
# built into the program.
find_package(PkgConfig REQUIRED)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(Threads REQUIRED)
target_link_libraries(bench_windows PUBLIC PkgConfig::HTTPLIB Threads::Threads)

set(WEB_DIR ${CMAKE_SOURCE_DIR}/sim/windows/web)
set(WEB_ASSETS ${WEB_DIR}/page.html ${WEB_DIR}/page.js ${WEB_DIR}/page.css ${WEB_DIR}/plots.js
               ${WEB_DIR}/link.js ${WEB_DIR}/analyser.js)
set_source_files_properties(${WEB_DIR}/assets.cpp PROPERTIES
    COMPILE_DEFINITIONS "PSU_WEB_DIR=\"${WEB_DIR}\""
    OBJECT_DEPENDS "${WEB_ASSETS}")

# The page in a real headless browser (skipped without chromium, its driver
# and Debian's python3-selenium, which lives with Debian's own python3).
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT DEBIAN_PYTHON3)
    set(DEBIAN_PYTHON3 ${Python3_EXECUTABLE})
endif()
# Its four parts run side by side, each with a unit and a browser of its own.
# They pace the unit to the wall clock: each keeps two of the suite's places,
# so the browser and the unit are never short of a core.
foreach(part keys clients image console)
    add_test(NAME web_page_${part}
             COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/browser_test.py
                     $<TARGET_FILE:psu-sim> --part ${part})
    set_tests_properties(web_page_${part} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
                         PROCESSORS 2 LABELS web)
endforeach()
# Ten tabs of one browser on one unit, a control held back, another site's
# requests for the stream.
add_test(NAME web_page_tabs COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/tabs_test.py
                                    $<TARGET_FILE:psu-sim>)
set_tests_properties(web_page_tabs PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2
                     LABELS web)
# The logic analyser: cursors on the generator's edges, the bus lane against
# sigrok-cli's decoder (skipped without it).
add_test(NAME web_page_analyser
         COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/analyser_test.py $<TARGET_FILE:psu-sim>)
set_tests_properties(web_page_analyser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2
                     LABELS web)
# The plots on the unit's own time at x1000: a trip's restore pulses and the
# beeps at their virtual instants, against the native runner, and one time
# axis for every plot to the pixel.
add_test(NAME web_page_plots COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/plots_test.py
                                     $<TARGET_FILE:psu-sim>)
set_tests_properties(web_page_plots PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2
                     LABELS web)
