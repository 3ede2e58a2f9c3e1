# The emulated target: psu-emu runs the chip image, built here for the same
# core clock as the bench, under CPU emulation (Unicorn) on the bench's
# models. Built only when Unicorn and the ARM toolchain are there.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(UNICORN IMPORTED_TARGET unicorn)
endif()
find_program(ARM_NONE_EABI_GXX arm-none-eabi-g++)
if(NOT UNICORN_FOUND OR NOT ARM_NONE_EABI_GXX)
    message(STATUS "psu-emu not built: it needs libunicorn-dev and gcc-arm-none-eabi")
    return()
endif()

include(ExternalProject)
set(EMU_CHIP_DIR ${CMAKE_BINARY_DIR}/chip)
set(EMU_CHIP_ELF ${EMU_CHIP_DIR}/psu.elf)
ExternalProject_Add(emu_chip_image
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${EMU_CHIP_DIR}
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/target/arm-none-eabi.cmake
               -DCMAKE_BUILD_TYPE=MinSizeRel
               -DPSU_CORE_CLOCK_HZ=${PSU_CORE_CLOCK_HZ}
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${EMU_CHIP_ELF}
    INSTALL_COMMAND ""
    LOG_CONFIGURE ON LOG_BUILD ON LOG_OUTPUT_ON_FAILURE ON)

file(GLOB EMU_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emu/*.cpp ${CMAKE_SOURCE_DIR}/emu/gdb/*.cpp
     ${CMAKE_SOURCE_DIR}/emu/peripherals/*.cpp)
list(REMOVE_ITEM EMU_SOURCES ${CMAKE_SOURCE_DIR}/emu/psu_emu.cpp)
add_library(emu_core OBJECT ${EMU_SOURCES})
# Unicorn's own archive where the package ships it: a program linked to the
# shared library spends about 7 ms of every start binding its symbols, which
# the campaign's thousands of short runs add up.
find_library(UNICORN_ARCHIVE libunicorn.a HINTS ${UNICORN_LIBRARY_DIRS} NO_CACHE)
if(UNICORN_ARCHIVE)
    find_package(Threads REQUIRED)
    target_include_directories(emu_core PUBLIC ${UNICORN_INCLUDE_DIRS})
    target_link_libraries(emu_core PUBLIC ${UNICORN_ARCHIVE} Threads::Threads m)
else()
    target_link_libraries(emu_core PUBLIC PkgConfig::UNICORN)
endif()

# The bench's state items name the firmware's globals, so the substitute
# build of the firmware is linked too; every such item is re-pointed at the
# emulated RAM before a script runs.
add_executable(psu-emu ${CMAKE_SOURCE_DIR}/emu/psu_emu.cpp)
target_compile_definitions(psu-emu PRIVATE PSU_CHIP_ELF="${EMU_CHIP_ELF}")
add_man_page(psu-emu "the bench power supply's chip image under emulation, with a gdb server")
target_link_libraries(psu-emu PRIVATE emu_core)
link_firmware(psu-emu)
add_dependencies(psu-emu emu_chip_image)
# The error tests run it beside psu-sim.
target_compile_definitions(psu_tests PRIVATE PSU_EMU="$<TARGET_FILE:psu-emu>")

# The tests that only compare outcomes run the image on the optimised
# psu-emu; a short run of the idle skip's check keeps this build's (under
# the sanitizers) honest, as do the gdb, trace and window tests.
set(OPTIMISED_EMU ${OPTIMISED_DIR}/psu-emu)

# The image agrees with the substitute board on the same scripts.
add_test(NAME emu_agrees COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/agree.py
                                 $<TARGET_FILE:psu-sim> ${OPTIMISED_EMU})
set_tests_properties(emu_agrees PROPERTIES TIMEOUT 300)

# The image must say it was built for the bench's clock and chip.
add_test(NAME emu_refuses_images
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/refused_images.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})

# The gdb server: a session of gdb-multiarch, and a raw client's bad packets.
add_test(NAME gdb_session
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/session.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
add_test(NAME gdb_raw_client
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/raw_client.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# A bad value says the same as a monitor line as in a script.
add_test(NAME gdb_same_refusals
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/same_refusals.py
                 $<TARGET_FILE:psu-emu>)
set_tests_properties(gdb_same_refusals PROPERTIES TIMEOUT 120)
# The probe's habits: faults, stepping, load, the system registers, OpenOCD's
# monitor commands, watchpoints on ports, conditions, run under extended-remote.
add_test(NAME gdb_probe
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/probe.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# Ctrl-C in an interactive gdb, in every state of the core.
add_test(NAME gdb_ctrl_c
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/ctrl_c.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# Each fault of the core, before and after the first exception.
add_test(NAME gdb_faults
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/faults.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
set_tests_properties(gdb_session gdb_raw_client gdb_probe gdb_ctrl_c gdb_faults emu_refuses_images
                     PROPERTIES TIMEOUT 300)
add_executable(gdb_packet_tests ${CMAKE_SOURCE_DIR}/tests/gdb/test_gdb_packet.cpp
                                ${CMAKE_SOURCE_DIR}/tests/gdb/test_agent_expression.cpp
                                ${CMAKE_SOURCE_DIR}/emu/gdb/packet.cpp
                                ${CMAKE_SOURCE_DIR}/emu/gdb/agent_expression.cpp)
target_include_directories(gdb_packet_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(gdb_packet_tests PRIVATE GTest::gtest GTest::gtest_main)
add_test(NAME gdb_packet COMMAND gdb_packet_tests)
add_test(NAME skip_exact_emu COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/skip_exact.py
                                     ${OPTIMISED_EMU})
add_test(NAME skip_exact_emu_sanitized
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/skip_exact.py
                 $<TARGET_FILE:psu-emu> 01_startup.psu)
set_tests_properties(skip_exact_emu skip_exact_emu_sanitized PROPERTIES TIMEOUT 300)

# The static estimate of the stack holds the deepest stack the image reaches
# over the scenario suite, and the floor holds the estimate.
add_test(NAME stack_measured
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/checks/stack-usage
                 --measure ${OPTIMISED_EMU} ${EMU_CHIP_ELF}
                 ${EMU_CHIP_DIR}/psu.elf.ltrans0.ltrans.ci)
set_tests_properties(stack_measured PROPERTIES TIMEOUT 600)

# The substitute board's cost table is calibrated against this image
# (tools/figures/calibrate-costs --write regenerates it): figures alone, on
# both optimised programs.
add_test(NAME cost_table_current
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/figures/calibrate-costs --check
                 --sim ${OPTIMISED_DIR}/psu-sim --emu ${OPTIMISED_EMU})
set_tests_properties(cost_table_current PROPERTIES TIMEOUT 600)

# The image's division routine, run alone: its results against the
# compiler's, and its cycles (tools/figures/division-cycles).
add_executable(division-cycles ${CMAKE_SOURCE_DIR}/tools/figures/division_cycles.cpp
               ${CMAKE_SOURCE_DIR}/emu/elf_image.cpp ${CMAKE_SOURCE_DIR}/emu/thumb_cycles.cpp
               ${CMAKE_SOURCE_DIR}/sim/ground/files.cpp)
target_link_libraries(division-cycles PRIVATE PkgConfig::UNICORN)
add_dependencies(division-cycles emu_chip_image)
add_test(NAME division_on_chip COMMAND division-cycles ${EMU_CHIP_ELF})

# The docs that programs make: docs/trace.png from its recipe, the gdb
# session of docs/debugging.md; and a stale one fails.
add_test(NAME docs_current
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/docs/make-docs --check
                 --bin $<TARGET_FILE_DIR:psu-emu> --elf ${EMU_CHIP_ELF} trace debugging items)
add_test(NAME docs_stale
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/docs_stale.py
                 ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:psu-emu> ${EMU_CHIP_ELF})
set_tests_properties(docs_current docs_stale PROPERTIES TIMEOUT 300)
add_test(NAME examples_emu COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/run_examples.sh
                                   $<TARGET_FILE:psu-emu> ${CMAKE_SOURCE_DIR}/examples)
add_test(NAME guide_durations_emu COMMAND ${Python3_EXECUTABLE}
                                          ${CMAKE_SOURCE_DIR}/tests/scripts/guide_durations.py
                                          $<TARGET_FILE:psu-emu> ${CMAKE_SOURCE_DIR})
add_test(NAME save_stuck_sweep_emu COMMAND ${Python3_EXECUTABLE}
                                           ${CMAKE_SOURCE_DIR}/tests/scripts/save_stuck_sweep.py
                                           ${OPTIMISED_EMU})
add_test(NAME wait_at_changes_emu COMMAND ${Python3_EXECUTABLE}
                                          ${CMAKE_SOURCE_DIR}/tests/scripts/wait_at_changes.py
                                          $<TARGET_FILE:psu-emu> ${CMAKE_SOURCE_DIR})

# The golden scenarios print the same from the chip image.
add_test(NAME scenarios_emu COMMAND ${CMAKE_SOURCE_DIR}/tests/run_scenarios.sh
                                    ${OPTIMISED_EMU} ${CMAKE_SOURCE_DIR}/tests/scenarios)

# The interactive front end on the image, in a tmux pane (skipped without tmux).
add_test(NAME interactive_emu
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/interactive/tmux_test.py
                 --emu $<TARGET_FILE:psu-emu> $<TARGET_FILE:psu-sim>)
set_tests_properties(interactive_emu PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)

# The web page on the image, in a headless browser (skipped without chromium).
if(TARGET psu-sim AND DEFINED DEBIAN_PYTHON3)
    add_test(NAME web_page_emu
             COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/browser_test.py
                     --emu $<TARGET_FILE:psu-emu> $<TARGET_FILE:psu-sim>)
    set_tests_properties(web_page_emu PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)
endif()
# The terminal front end on the image with a debugger holding it (skipped without tmux).
add_test(NAME gdb_interactive
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/interactive.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
set_tests_properties(gdb_interactive PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)
# Numbers under a comma-decimal locale: a script, a monitor line and the panel
# (skipped, with the reason, where the locale cannot be made).
add_test(NAME comma_locale
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/interactive/comma_locale.py
                 $<TARGET_FILE:psu-sim> $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
set_tests_properties(comma_locale PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)
