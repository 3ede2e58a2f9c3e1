# The fuzz targets. Under the fuzz preset (clang) they are libFuzzer
# programs with the code instrumented for coverage; in every other build
# they are linked with a replay driver. Either way `ctest -L fuzz` gives
# each target every kept input once: its corpus and its findings.
set(FUZZ_TARGETS eeprom_image script web_control unit_scenario)
# The gdb server answers on the chip image, which needs the emulator; without
# it the target's test is still listed, and reports skipped.
if(TARGET emu_core)
    list(APPEND FUZZ_TARGETS gdb_packet)
else()
    emu_test(fuzz_gdb_packet)
    set_tests_properties(fuzz_gdb_packet PROPERTIES LABELS fuzz)
endif()
add_custom_target(fuzz_targets)
foreach(name ${FUZZ_TARGETS})
    set(target fuzz_${name})
    add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/fuzz/${name}.cpp
                             ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_target.cpp)
    link_firmware(${target})
    if(name STREQUAL "gdb_packet")
        target_link_libraries(${target} PRIVATE emu_core)
        target_compile_definitions(${target} PRIVATE PSU_CHIP_ELF="${EMU_CHIP_ELF}")
        add_dependencies(${target} emu_chip_image)
    endif()
    if(PSU_FUZZ)
        target_link_options(${target} PRIVATE -fsanitize=fuzzer)
        set(replay -runs=0)
    else()
        target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
        set(replay)
    endif()
    add_dependencies(fuzz_targets ${target})
    set(kept ${CMAKE_SOURCE_DIR}/tests/fuzz/${name})
    add_test(NAME ${target} COMMAND ${target} ${replay} ${kept}/corpus ${kept}/found)
    set_tests_properties(${target} PROPERTIES LABELS fuzz)
endforeach()
