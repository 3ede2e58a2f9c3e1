# The emulated target: psu-emu runs the chip image, built here for the same
# core clock as the bench, under CPU emulation (Unicorn) on the bench's
# models. Built only when Unicorn and the ARM toolchain are there; without
# them its tests are still registered and report skipped, with the reason.
option(PSU_WITHOUT_UNICORN "Build without the emulator, as where Unicorn is missing" OFF)
# The engine: `fetched` links Unicorn 2.1's archive where scripts/fetch-unicorn
# unpacked it (PSU_UNICORN_ROOT), else the installed one; `system` always
# links the installed one (Debian 12's 2.0.1, the fallback).
set(PSU_UNICORN fetched CACHE STRING "Unicorn psu-emu links: fetched (2.1 beside the build) or system")
set_property(CACHE PSU_UNICORN PROPERTY STRINGS fetched system)
set(PSU_UNICORN_ROOT ${CMAKE_SOURCE_DIR}/build/unicorn/root CACHE PATH
    "Where scripts/fetch-unicorn unpacked Debian 13's Unicorn packages")
set(EMU_MISSING)
set(UNICORN_FETCHED_ARCHIVE ${PSU_UNICORN_ROOT}/usr/lib/x86_64-linux-gnu/libunicorn.a)
if(NOT PSU_WITHOUT_UNICORN)
    find_package(PkgConfig QUIET)
    if(PkgConfig_FOUND)
        pkg_check_modules(UNICORN IMPORTED_TARGET unicorn)
    endif()
    if(PSU_UNICORN STREQUAL "fetched" AND EXISTS ${UNICORN_FETCHED_ARCHIVE})
        file(STRINGS ${PSU_UNICORN_ROOT}/usr/lib/x86_64-linux-gnu/pkgconfig/unicorn.pc
             UNICORN_FETCHED_VERSION REGEX "^Version:")
        string(REPLACE "Version: " "" UNICORN_FETCHED_VERSION "${UNICORN_FETCHED_VERSION}")
        set(UNICORN_FOUND TRUE)
        message(STATUS "psu-emu on Unicorn ${UNICORN_FETCHED_VERSION} from ${PSU_UNICORN_ROOT}")
    elseif(UNICORN_FOUND)
        set(UNICORN_FETCHED_ARCHIVE)
        message(STATUS "psu-emu on the installed Unicorn ${UNICORN_VERSION}"
                       " (PSU_UNICORN=${PSU_UNICORN}; scripts/fetch-unicorn brings 2.1)")
    endif()
endif()
find_program(ARM_NONE_EABI_GXX arm-none-eabi-g++)
if(NOT UNICORN_FOUND)
    list(APPEND EMU_MISSING "libunicorn-dev")
endif()
if(NOT ARM_NONE_EABI_GXX)
    list(APPEND EMU_MISSING "gcc-arm-none-eabi")
endif()

# emu_test(NAME COMMAND...): a test of the emulator, or where it is not
# built, a test of that name that reports skipped and why.
function(emu_test name)
    if(EMU_MISSING)
        list(JOIN EMU_MISSING " and " missing)
        add_test(NAME ${name} COMMAND sh -c
                 "echo 'skipped: psu-emu is not built, it needs ${missing}'; exit 77")
        set_tests_properties(${name} PROPERTIES SKIP_RETURN_CODE 77)
    else()
        add_test(NAME ${name} ${ARGN})
    endif()
endfunction()

if(EMU_MISSING)
    message(STATUS "psu-emu not built: it needs ${EMU_MISSING}; its tests report skipped")
else()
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

# The emulator in the bench's layers (tools/checks/check-layers): the
# image's core and peripherals are a host, its `print state` items bindings
# of the script's, the gdb server a window.
file(GLOB EMU_HOST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emu/*.cpp
     ${CMAKE_SOURCE_DIR}/emu/peripherals/*.cpp)
list(REMOVE_ITEM EMU_HOST_SOURCES ${CMAKE_SOURCE_DIR}/emu/psu_emu.cpp
     ${CMAKE_SOURCE_DIR}/emu/image_items.cpp)
add_library(emu_host OBJECT ${EMU_HOST_SOURCES})
add_dependencies(emu_host check_layers)
target_link_libraries(emu_host PUBLIC bench_ground bench_host)
add_library(emu_items OBJECT ${CMAKE_SOURCE_DIR}/emu/image_items.cpp)
target_link_libraries(emu_items PUBLIC emu_host bench_script)
file(GLOB EMU_GDB_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/emu/gdb/*.cpp)
add_library(emu_gdb OBJECT ${EMU_GDB_SOURCES})
target_link_libraries(emu_gdb PUBLIC emu_items bench_windows)
# `monitor version` names the source's git description.
add_dependencies(emu_gdb psu_version)
target_include_directories(emu_gdb PRIVATE ${CMAKE_BINARY_DIR}/generated)
# Unicorn's own archive where the package ships it: a program linked to the
# shared library spends about 7 ms of every start binding its symbols, which
# the campaign's thousands of short runs add up.
add_library(unicorn_engine INTERFACE)
if(UNICORN_FETCHED_ARCHIVE)
    set(UNICORN_ARCHIVE ${UNICORN_FETCHED_ARCHIVE})
    set(UNICORN_INCLUDE_DIRS ${PSU_UNICORN_ROOT}/usr/include)
else()
    find_library(UNICORN_ARCHIVE libunicorn.a HINTS ${UNICORN_LIBRARY_DIRS} NO_CACHE)
endif()
if(UNICORN_ARCHIVE)
    find_package(Threads REQUIRED)
    target_include_directories(unicorn_engine SYSTEM INTERFACE ${UNICORN_INCLUDE_DIRS})
    target_link_libraries(unicorn_engine INTERFACE ${UNICORN_ARCHIVE} Threads::Threads m)
else()
    target_link_libraries(unicorn_engine INTERFACE PkgConfig::UNICORN)
endif()
target_link_libraries(emu_host PUBLIC unicorn_engine)
# The whole emulator, for psu-emu and the tests; its objects in the order of
# their folders' names, as before.
add_library(emu_core INTERFACE)
target_sources(emu_core INTERFACE $<TARGET_OBJECTS:emu_host> $<TARGET_OBJECTS:emu_gdb>
               $<TARGET_OBJECTS:emu_items>)
target_link_libraries(emu_core INTERFACE emu_gdb)

# psu-emu.svd: the chip as the emulator models it, for an IDE's register
# view, generated from the register map at every build.
add_executable(psu-emu-svd ${CMAKE_SOURCE_DIR}/emu/svd/svd.cpp)
target_include_directories(psu-emu-svd PRIVATE ${CMAKE_SOURCE_DIR})
set(EMU_SVD ${CMAKE_BINARY_DIR}/psu-emu.svd)
add_custom_command(OUTPUT ${EMU_SVD} COMMAND psu-emu-svd > ${EMU_SVD} DEPENDS psu-emu-svd
                   COMMENT "psu-emu.svd from the register map")
add_custom_target(emu_svd ALL DEPENDS ${EMU_SVD})

# The bench's libraries hold the substitute host beside the parts both
# hosts share, and the LCD's text is read with the firmware's own fonts, so
# the substitute build of the firmware is linked too; the state items read
# the image's globals, found by the one list (sim/host/firmware_items.def).
add_executable(psu-emu ${CMAKE_SOURCE_DIR}/emu/psu_emu.cpp)
target_compile_definitions(psu-emu PRIVATE PSU_CHIP_ELF="${EMU_CHIP_ELF}")
add_man_page(psu-emu "the bench power supply's chip image under emulation, with a gdb server")
target_link_libraries(psu-emu PRIVATE emu_core)
link_firmware(psu-emu)
add_dependencies(psu-emu emu_chip_image)
# The error tests run it beside psu-sim.
target_compile_definitions(psu_tests PRIVATE PSU_EMU="$<TARGET_FILE:psu-emu>")
# The image's division routine, run alone (tools/figures/division-cycles).
add_executable(division-cycles ${CMAKE_SOURCE_DIR}/tools/figures/division_cycles.cpp
               ${CMAKE_SOURCE_DIR}/emu/elf_image.cpp ${CMAKE_SOURCE_DIR}/emu/thumb_cycles.cpp
               ${CMAKE_SOURCE_DIR}/sim/ground/files.cpp)
# The installed Unicorn where there is one: 2.1's uc_close leaves 32 bytes
# behind, which the sanitizers' leak check reports.
if(TARGET PkgConfig::UNICORN)
    target_link_libraries(division-cycles PRIVATE PkgConfig::UNICORN)
else()
    target_link_libraries(division-cycles PRIVATE unicorn_engine)
endif()
add_dependencies(division-cycles emu_chip_image)
endif()

# The tests that only compare outcomes run the image on the optimised
# psu-emu; a short run of the idle skip's check keeps this build's (under
# the sanitizers) honest, as do the gdb, trace and window tests.
set(OPTIMISED_EMU ${OPTIMISED_DIR}/psu-emu)

# The image agrees with the substitute board on the same scripts.
emu_test(emu_agrees COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/agree.py
                                 $<TARGET_FILE:psu-sim> ${OPTIMISED_EMU})
set_tests_properties(emu_agrees PROPERTIES TIMEOUT 300)

# The project's own ARMv6-M core agrees with the emulator instruction by
# instruction over the emulator scripts and campaign scenarios.
emu_test(emu_lockstep COMMAND ${CMAKE_COMMAND} -E env JOBS=2 ${Python3_EXECUTABLE}
                              ${CMAKE_SOURCE_DIR}/tests/emu/lockstep.py ${OPTIMISED_EMU} 4)
set_tests_properties(emu_lockstep PROPERTIES TIMEOUT 300 PROCESSORS 2)
# The same referees with the own core wherever it can run (PSU_EMU_ENGINE=own)
# and nowhere (PSU_EMU_ENGINE=unicorn); by default it runs where it is the faster.
set(EMU_OWN_CORE ${CMAKE_COMMAND} -E env PSU_EMU_ENGINE=own ${Python3_EXECUTABLE})
set(EMU_UNICORN_ONLY ${CMAKE_COMMAND} -E env PSU_EMU_ENGINE=unicorn ${Python3_EXECUTABLE})
emu_test(emu_agrees_own COMMAND ${EMU_OWN_CORE} ${CMAKE_SOURCE_DIR}/tests/emu/agree.py
                                $<TARGET_FILE:psu-sim> ${OPTIMISED_EMU})
emu_test(emu_agrees_unicorn COMMAND ${EMU_UNICORN_ONLY} ${CMAKE_SOURCE_DIR}/tests/emu/agree.py
                                    $<TARGET_FILE:psu-sim> ${OPTIMISED_EMU})
emu_test(skip_exact_emu_own COMMAND ${EMU_OWN_CORE} ${CMAKE_SOURCE_DIR}/tests/emu/skip_exact.py
                                    ${OPTIMISED_EMU})
emu_test(skip_exact_emu_unicorn
         COMMAND ${EMU_UNICORN_ONLY} ${CMAKE_SOURCE_DIR}/tests/emu/skip_exact.py ${OPTIMISED_EMU})
set_tests_properties(emu_agrees_own emu_agrees_unicorn skip_exact_emu_own skip_exact_emu_unicorn
                     PROPERTIES TIMEOUT 300)

# The image must say it was built for the bench's clock and chip.
emu_test(emu_refuses_images
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/refused_images.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})

# Snapshots of the chip image: restored in the run and in a new one, and
# refused from psu-sim, another build, another image or cut short.
emu_test(emu_snapshots
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/snapshots.py
                 ${OPTIMISED_EMU} ${OPTIMISED_DIR}/psu-sim ${EMU_CHIP_ELF})
set_tests_properties(emu_snapshots PROPERTIES TIMEOUT 300)

# The gdb server: a session of gdb-multiarch, and a raw client's bad packets.
emu_test(gdb_session
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/session.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
emu_test(gdb_raw_client
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/raw_client.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# A bad value says the same as a monitor line as in a script.
emu_test(gdb_same_refusals
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/same_refusals.py
                 $<TARGET_FILE:psu-emu>)
set_tests_properties(gdb_same_refusals PROPERTIES TIMEOUT 120)
# The probe's habits: faults, stepping, load, the system registers, OpenOCD's
# monitor commands, watchpoints on ports, conditions, run under extended-remote.
emu_test(gdb_probe
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/probe.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# Reverse execution: reverse-stepi, -continue, -finish, -next and -step
# against the forward stops; monitor snapshot and restore.
emu_test(gdb_reverse
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/reverse.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# Ctrl-C in an interactive gdb, in every state of the core.
emu_test(gdb_ctrl_c
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/ctrl_c.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# Each fault of the core, before and after the first exception.
emu_test(gdb_faults
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/faults.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# A debugger's reads of the peripherals change nothing the script prints.
emu_test(gdb_debugger_reads
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/debugger_reads.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# Watchpoints of each kind stop right after the access they watch.
emu_test(gdb_watch_kinds
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/watch_kinds.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# Conditions and breakpoints as exact under the emulator's shortcuts as without.
emu_test(gdb_exact_stops
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/exact_stops.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# OpenOCD's everyday words as monitor commands.
emu_test(gdb_probe_words
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/probe_words.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# A probe of the port, a second gdb, a silent client.
emu_test(gdb_connection
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/connection.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# The generated SVD against the register map and the emulated chip.
emu_test(gdb_svd
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/svd.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF} ${CMAKE_BINARY_DIR}/psu-emu.svd)
# The IDE launch configurations' gdb commands, headless.
emu_test(gdb_launch_configs
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/launch_configs.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF} ${CMAKE_BINARY_DIR}/psu-emu.svd)
# A gdb session recorded with --record, replayed by psu-sim.
emu_test(gdb_record
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/record.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF} $<TARGET_FILE:psu-sim>)
set_tests_properties(gdb_record PROPERTIES TIMEOUT 300 SKIP_RETURN_CODE 77)
# Connections that watch: reads while the core runs, refusals, the run unchanged.
emu_test(gdb_live_watch
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/live_watch.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
# The chip as a debugger finds it: code in RAM, counters, DHCSR, the DWT, every block.
emu_test(gdb_chip_fidelity
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/chip_fidelity.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF} ${CMAKE_BINARY_DIR}/psu-emu.svd)
set_tests_properties(gdb_session gdb_raw_client gdb_probe gdb_reverse gdb_ctrl_c gdb_faults
                     gdb_debugger_reads gdb_watch_kinds
                     gdb_exact_stops gdb_probe_words gdb_connection gdb_svd gdb_launch_configs
                     gdb_live_watch gdb_chip_fidelity
                     emu_refuses_images
                     PROPERTIES TIMEOUT 300)
# The gdb server's packets and agent expressions, which need no emulator.
add_executable(gdb_packet_tests ${CMAKE_SOURCE_DIR}/tests/gdb/test_gdb_packet.cpp
                                ${CMAKE_SOURCE_DIR}/tests/gdb/test_agent_expression.cpp
                                ${CMAKE_SOURCE_DIR}/emu/gdb/packet.cpp
                                ${CMAKE_SOURCE_DIR}/emu/gdb/agent_expression.cpp)
target_include_directories(gdb_packet_tests PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(gdb_packet_tests PRIVATE GTest::gtest GTest::gtest_main)
add_test(NAME gdb_packet COMMAND gdb_packet_tests)
emu_test(skip_exact_emu COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/skip_exact.py
                                     ${OPTIMISED_EMU})
emu_test(skip_exact_emu_sanitized
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/skip_exact.py
                 $<TARGET_FILE:psu-emu> 01_startup.psu)
set_tests_properties(skip_exact_emu skip_exact_emu_sanitized PROPERTIES TIMEOUT 300)

# The static estimate of the stack holds the deepest stack the image reaches
# over the scenario suite, and the floor holds the estimate.
emu_test(stack_measured
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/checks/stack-usage
                 --measure ${OPTIMISED_EMU} ${EMU_CHIP_ELF}
                 ${EMU_CHIP_DIR}/psu.elf.ltrans0.ltrans.ci)
set_tests_properties(stack_measured PROPERTIES TIMEOUT 600)

# The substitute board's cost table is calibrated against this image
# (tools/figures/calibrate-costs --write regenerates it): figures alone, on
# both optimised programs.
emu_test(cost_table_current
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/figures/calibrate-costs --check
                 --sim ${OPTIMISED_DIR}/psu-sim --emu ${OPTIMISED_EMU})
set_tests_properties(cost_table_current PROPERTIES TIMEOUT 600)

# The image's division routine, run alone: its results against the
# compiler's, and its cycles (tools/figures/division-cycles).
emu_test(division_on_chip COMMAND division-cycles ${EMU_CHIP_ELF})

# The docs that programs make: docs/trace.png from its recipe, the gdb
# session of docs/debugging.md; and a stale one fails.
emu_test(docs_current
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/docs/make-docs --check
                 --bin $<TARGET_FILE_DIR:psu-emu> --elf ${EMU_CHIP_ELF}
                 --host $<TARGET_FILE_DIR:psu-sim> trace debugging items)
emu_test(docs_stale
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/docs_stale.py
                 ${CMAKE_SOURCE_DIR} $<TARGET_FILE_DIR:psu-emu> ${EMU_CHIP_ELF})
set_tests_properties(docs_current docs_stale PROPERTIES TIMEOUT 300)
emu_test(examples_emu COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/run_examples.sh
                                   $<TARGET_FILE:psu-emu> ${CMAKE_SOURCE_DIR}/examples)
emu_test(guide_durations_emu COMMAND ${Python3_EXECUTABLE}
                                          ${CMAKE_SOURCE_DIR}/tests/scripts/guide_durations.py
                                          $<TARGET_FILE:psu-emu> ${CMAKE_SOURCE_DIR})
emu_test(save_stuck_sweep_emu COMMAND ${Python3_EXECUTABLE}
                                          ${CMAKE_SOURCE_DIR}/tests/scripts/save_stuck_sweep.py
                                          ${OPTIMISED_EMU})
emu_test(wait_at_changes_emu COMMAND ${Python3_EXECUTABLE}
                                          ${CMAKE_SOURCE_DIR}/tests/scripts/wait_at_changes.py
                                          $<TARGET_FILE:psu-emu> ${CMAKE_SOURCE_DIR})

# The golden scenarios print the same from the chip image.
emu_test(scenarios_emu COMMAND ${CMAKE_SOURCE_DIR}/tests/run_scenarios.sh
                                    ${OPTIMISED_EMU} ${CMAKE_SOURCE_DIR}/tests/scenarios)

# The interactive front end on the image, in a tmux pane (skipped without tmux).
emu_test(interactive_emu
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/interactive/tmux_test.py
                 --emu $<TARGET_FILE:psu-emu> $<TARGET_FILE:psu-sim>)
set_tests_properties(interactive_emu PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)
# A terminal session on the image recorded with --record, replayed by psu-sim.
emu_test(interactive_record_emu
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/interactive/record_test.py
                 --emu $<TARGET_FILE:psu-emu> $<TARGET_FILE:psu-sim>)
set_tests_properties(interactive_record_emu PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120
                     PROCESSORS 2)

# The web page on the image, in a headless browser (skipped without chromium).
if(TARGET psu-sim AND DEFINED DEBIAN_PYTHON3)
    emu_test(web_page_emu
             COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/browser_test.py
                     --emu $<TARGET_FILE:psu-emu> $<TARGET_FILE:psu-sim>)
    set_tests_properties(web_page_emu PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)
endif()
# The terminal front end on the image with a debugger holding it (skipped without tmux).
emu_test(gdb_interactive
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/gdb/interactive.py
                 $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
set_tests_properties(gdb_interactive PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)
# Numbers under a comma-decimal locale: a script, a monitor line and the panel
# (skipped, with the reason, where the locale cannot be made).
emu_test(comma_locale
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/interactive/comma_locale.py
                 $<TARGET_FILE:psu-sim> $<TARGET_FILE:psu-emu> ${EMU_CHIP_ELF})
set_tests_properties(comma_locale PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)
