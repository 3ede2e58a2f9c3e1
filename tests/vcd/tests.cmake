# The trace read back by sigrok-cli and by its own reader, on psu-sim and,
# where it is built, on psu-emu: one test per group, to run side by side.
set(VCD_TEST_HOSTS $<TARGET_FILE:psu-sim>)
if(TARGET psu-emu)
    list(APPEND VCD_TEST_HOSTS $<TARGET_FILE:psu-emu>)
endif()
foreach(group Decoding Signals PowerCut Windows References RegisterLog BothHosts BadInput)
    add_test(NAME vcd_${group} COMMAND ${Python3_EXECUTABLE}
                                       ${CMAKE_SOURCE_DIR}/tests/vcd/test_trace.py
                                       ${VCD_TEST_HOSTS} ${group})
    set_tests_properties(vcd_${group} PROPERTIES TIMEOUT 300)
endforeach()
# The recipes of docs/trace.md and the README, as shown and against the unit.
add_test(NAME vcd_Recipes COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/vcd/test_recipes.py
                                  $<TARGET_FILE_DIR:psu-sim>)
set_tests_properties(vcd_Recipes PROPERTIES TIMEOUT 600)
# The sessions for PulseView and GTKWave, and the viewers opening them.
add_test(NAME vcd_Sessions COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/vcd/test_sessions.py
                                   $<TARGET_FILE_DIR:psu-sim>)
set_tests_properties(vcd_Sessions PROPERTIES TIMEOUT 300)
