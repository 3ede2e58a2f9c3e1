# The register-level board built for the host against the model register
# file, once for each core clock the board supports: the 52 MHz crystal
# clock and the 48 MHz clock from the internal oscillator.
file(GLOB STM32_BOARD_TEST_SOURCES CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/board/stm32/*.cpp ${CMAKE_SOURCE_DIR}/tests/stm32/*.cpp)
# The registers and the chip's rules are the emulated chip's own.
list(APPEND STM32_BOARD_TEST_SOURCES
    ${CMAKE_SOURCE_DIR}/target/cortex_m0.cpp ${CMAKE_SOURCE_DIR}/target/system_init.cpp
    ${CMAKE_SOURCE_DIR}/emu/peripherals/register_file.cpp
    ${CMAKE_SOURCE_DIR}/emu/peripherals/chip_rules.cpp)
foreach(clock 52000000 48000000)
    math(EXPR mhz "${clock} / 1000000")
    add_executable(stm32_board_tests_${mhz}mhz ${STM32_BOARD_TEST_SOURCES})
    target_compile_definitions(stm32_board_tests_${mhz}mhz PRIVATE PSU_REGISTER_MODEL)
    # After the build's -DCORE_CLOCK_HZ on the command line: this clock wins.
    target_compile_options(stm32_board_tests_${mhz}mhz PRIVATE
        -UCORE_CLOCK_HZ -DCORE_CLOCK_HZ=${clock})
    target_link_libraries(stm32_board_tests_${mhz}mhz PRIVATE GTest::gtest GTest::gtest_main)
    add_test(NAME stm32_board_${mhz}mhz COMMAND stm32_board_tests_${mhz}mhz)
endforeach()
