# The trace read back by sigrok-cli and by its own reader, on psu-sim and,
# where it is built, on psu-emu.
set(VCD_TEST_HOSTS $<TARGET_FILE:psu-sim>)
if(TARGET psu-emu)
    list(APPEND VCD_TEST_HOSTS $<TARGET_FILE:psu-emu>)
endif()
add_test(NAME vcd_trace COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/vcd/test_trace.py
                                ${VCD_TEST_HOSTS})
set_tests_properties(vcd_trace PROPERTIES TIMEOUT 300)
