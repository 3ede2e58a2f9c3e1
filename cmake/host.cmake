# The host build: the firmware on the substitute board, the scenario runner
# and the tests.

# The fuzz preset: every object instrumented for libFuzzer's coverage.
option(PSU_FUZZ "Build the fuzz targets for libFuzzer (with clang)" OFF)
if(PSU_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
    # The suite starts this build's programs thousands of times (the
    # campaign's runs, a process per unit test): at a fixed address they
    # skip the start-up's relocations, about a quarter of the sanitizers'
    # start (8 of 30 ms).
    if(NOT PSU_FUZZ)
        add_compile_options(-fno-pie)
        add_link_options(-no-pie)
    endif()
endif()
# clang words some of GCC's warnings and attributes its own way: the
# volatile parameter of delay_us, which board.h excuses for GCC, is the
# chip's own, GCC's per-function optimize attribute is GCC's alone, and
# GCC does not count an unused constant of a file as a fault.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(-Wno-unknown-warning-option -Wno-deprecated-volatile
                        -Wno-unknown-attributes -Wno-unused-const-variable)
endif()
if(PSU_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# The optimised build is generated at the link as one unit across the
# substitute board, the bench and the programs; the firmware's archive stays
# ordinary code, from which the table of its globals is read.
set(PSU_LTO OFF)
if(CMAKE_BUILD_TYPE STREQUAL "Release" AND NOT PSU_SANITIZE)
    set(PSU_LTO ON)
    add_compile_options(-flto -fno-fat-lto-objects)
    add_link_options(-flto=4)
endif()

include_directories(${CMAKE_SOURCE_DIR})

add_library(firmware STATIC ${FIRMWARE_SOURCES})
target_compile_options(firmware PRIVATE ${FIRMWARE_FLAGS})
if(PSU_LTO)
    target_compile_options(firmware PRIVATE -fno-lto)
endif()
include(${CMAKE_SOURCE_DIR}/cmake/firmware_memory.cmake)

# The bench, in layers, lowest first: each layer a library of its folders
# that links only to the layers below it. tools/checks/check-layers holds
# the same table and checks every include against it before anything of the
# bench is compiled; an include against the order stops the build.
set(PSU_LAYERS_STAMP ${CMAKE_BINARY_DIR}/layers.checked)
file(GLOB_RECURSE BENCH_FILES CONFIGURE_DEPENDS board/sim/*.cpp board/sim/*.h sim/*.cpp sim/*.h
     emu/*.cpp emu/*.h)
add_custom_command(OUTPUT ${PSU_LAYERS_STAMP}
    COMMAND ${CMAKE_SOURCE_DIR}/tools/checks/check-layers ${CMAKE_SOURCE_DIR}
            --stamp ${PSU_LAYERS_STAMP}
    DEPENDS ${BENCH_FILES} ${CMAKE_SOURCE_DIR}/tools/checks/check-layers
    COMMENT "Checking the bench's includes against its layers")
add_custom_target(check_layers DEPENDS ${PSU_LAYERS_STAMP})

# bench_library(NAME FOLDER... [EXCLUDE FILE...]): a library of the
# folders' sources, linked to every bench library defined before it, which
# are those of its own layer and the layers below.
set(BENCH_LIBRARIES)
function(bench_library name)
    cmake_parse_arguments(LIB "" "" "EXCLUDE" ${ARGN})
    set(globs)
    foreach(folder ${LIB_UNPARSED_ARGUMENTS})
        list(APPEND globs ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${globs})
    foreach(file ${LIB_EXCLUDE})
        list(REMOVE_ITEM sources ${CMAKE_SOURCE_DIR}/${file})
    endforeach()
    add_library(bench_${name} OBJECT ${sources})
    add_dependencies(bench_${name} check_layers)
    target_link_libraries(bench_${name} PUBLIC ${BENCH_LIBRARIES})
    set(BENCH_LIBRARIES ${BENCH_LIBRARIES} bench_${name} PARENT_SCOPE)
endfunction()
bench_library(ground sim/ground)
bench_library(host sim/host)
bench_library(board_sim board/sim)
bench_library(models sim/models)
bench_library(outputs sim/outputs)
bench_library(script sim/script)
bench_library(unit sim/unit)
bench_library(windows sim/windows sim/windows/web)
bench_library(cli sim/cli EXCLUDE sim/cli/psu_sim.cpp)

find_package(PNG REQUIRED)
target_link_libraries(bench_outputs PUBLIC PNG::PNG)
# --version: the git description of the source, looked at in every build.
set(PSU_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/psu_version.h)
add_custom_target(psu_version
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${PSU_VERSION_HEADER}
            -P ${CMAKE_SOURCE_DIR}/cmake/version.cmake
    BYPRODUCTS ${PSU_VERSION_HEADER})
add_dependencies(bench_cli psu_version)
target_include_directories(bench_cli PRIVATE ${CMAKE_BINARY_DIR}/generated)
# The interactive front end draws with the wide-character curses.
set(CURSES_NEED_NCURSES TRUE)
set(CURSES_NEED_WIDE TRUE)
find_package(Curses REQUIRED)
target_include_directories(bench_windows PRIVATE ${CURSES_INCLUDE_DIRS})
target_link_libraries(bench_windows PUBLIC ${CURSES_LIBRARIES})

# The whole bench, for the programs and the tests. Its objects go into a
# program in the order of their folders' names, as they always have: the
# order the static initialisers (the models' resets, the state items) run in.
add_library(bench INTERFACE)
foreach(library board_sim cli ground host models outputs script unit windows)
    target_sources(bench INTERFACE $<TARGET_OBJECTS:bench_${library}>)
endforeach()
target_link_libraries(bench INTERFACE ${BENCH_LIBRARIES})

function(link_firmware target)
    target_link_libraries(${target} PRIVATE bench firmware_memory
        "$<LINK_LIBRARY:WHOLE_ARCHIVE,firmware>")
endfunction()

add_executable(psu-sim sim/cli/psu_sim.cpp)
link_firmware(psu-sim)

# The manual pages, made from --help and --version by Debian's help2man
# (when it is there): build/PRESET/man/PROGRAM.1, `man -l` reads them.
find_program(HELP2MAN help2man)
function(add_man_page program summary)
    if(NOT HELP2MAN)
        return()
    endif()
    set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
    add_custom_command(OUTPUT ${page}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
        COMMAND ${HELP2MAN} --no-info --section 1 --name ${summary} --output ${page}
                $<TARGET_FILE:${program}>
        DEPENDS ${program} VERBATIM)
    add_custom_target(${program}-man ALL DEPENDS ${page})
endfunction()
add_man_page(psu-sim "the bench power supply's firmware on a simulated bench")

enable_testing()
find_package(GTest REQUIRED)
# The interpreter of the tests and tools written in Python, before any test uses it.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
# How many tests run side by side, and how many workers a test that runs its
# own (the fault campaign) starts: scripts/test sets it from JOBS.
cmake_host_system_information(RESULT PSU_CORES QUERY NUMBER_OF_LOGICAL_CORES)
set(PSU_TEST_JOBS ${PSU_CORES} CACHE STRING "Workers of the tests that run their own")
# The optimised programs of the sim preset (scripts/test builds them): the
# tests that only compare outcomes run the chip image on them.
set(OPTIMISED_DIR ${CMAKE_SOURCE_DIR}/build/sim)
file(GLOB TEST_SOURCES CONFIGURE_DEPENDS tests/firmware/*.cpp tests/bench/*.cpp)
# The chip's division routine is tested here against the compiler's.
add_executable(psu_tests ${TEST_SOURCES} target/division.cpp)
link_firmware(psu_tests)
target_link_libraries(psu_tests PRIVATE GTest::gtest GTest::gtest_main)
target_compile_definitions(psu_tests PRIVATE PSU_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                                             PSU_SIM="$<TARGET_FILE:psu-sim>"
                                             PSU_CXX="${CMAKE_CXX_COMPILER}")
# One test a case, so that ctest runs them side by side.
include(GoogleTest)
gtest_discover_tests(psu_tests TEST_PREFIX "unit." DISCOVERY_TIMEOUT 120
                     PROPERTIES RESOURCE_GROUPS "cores:1")
add_test(NAME scenarios COMMAND ${CMAKE_SOURCE_DIR}/tests/run_scenarios.sh $<TARGET_FILE:psu-sim>
                                ${CMAKE_SOURCE_DIR}/tests/scenarios)
# The examples run to their end with every check holding.
add_test(NAME examples COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/run_examples.sh
                               $<TARGET_FILE:psu-sim> ${CMAKE_SOURCE_DIR}/examples)
# wait until at the switch's edges, as the trace has them.
add_test(NAME wait_at_changes_sim COMMAND ${Python3_EXECUTABLE}
                                          ${CMAKE_SOURCE_DIR}/tests/scripts/wait_at_changes.py
                                          $<TARGET_FILE:psu-sim> ${CMAKE_SOURCE_DIR})
# The lengths the guide gives, as the unit makes them.
add_test(NAME guide_durations_sim COMMAND ${Python3_EXECUTABLE}
                                          ${CMAKE_SOURCE_DIR}/tests/scripts/guide_durations.py
                                          $<TARGET_FILE:psu-sim> ${CMAKE_SOURCE_DIR})
# A data line held low from any microsecond of a save: failed or taken, never silent.
add_test(NAME save_stuck_sweep_sim COMMAND ${Python3_EXECUTABLE}
                                           ${CMAKE_SOURCE_DIR}/tests/scripts/save_stuck_sweep.py
                                           $<TARGET_FILE:psu-sim>)
# Sessions recorded from a script and the control mode, and the ring of the
# last minutes, replayed to the same screen.
add_test(NAME session_record
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/session_record.py
                 $<TARGET_FILE:psu-sim>)
# The manual page and the shell's completion, from the program's --help.
add_test(NAME man_and_completion
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/man_and_completion.py
                 $<TARGET_FILE:psu-sim> ${CMAKE_BINARY_DIR}/man/psu-sim.1
                 ${CMAKE_SOURCE_DIR}/sim/cli/psu-sim.bash-completion)
set_tests_properties(man_and_completion PROPERTIES SKIP_RETURN_CODE 77)
# Every block of the docs is checked or marked an illustration.
add_test(NAME docs_marked COMMAND ${Python3_EXECUTABLE}
                                  ${CMAKE_SOURCE_DIR}/tests/scripts/docs_marked.py
                                  ${CMAKE_SOURCE_DIR} $<TARGET_FILE:psu-sim>)
# scripts/sim from another folder.
add_test(NAME sim_from_elsewhere COMMAND ${CMAKE_SOURCE_DIR}/tests/scripts/sim_from_elsewhere.sh
                                         ${CMAKE_SOURCE_DIR} $<TARGET_FILE:psu-sim>)
add_test(NAME format COMMAND ${CMAKE_SOURCE_DIR}/tools/checks/check-format)
# An include against the bench's layers stops the build, naming the rule.
add_test(NAME layers_enforced COMMAND ${Python3_EXECUTABLE}
                                      ${CMAKE_SOURCE_DIR}/tests/scripts/layers_enforced.py
                                      ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND})
# Without Unicorn the emulator's tests are listed and report skipped.
add_test(NAME emu_tests_without_unicorn
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/scripts/emu_tests_without_unicorn.py
                 ${CMAKE_SOURCE_DIR} ${CMAKE_COMMAND} ${CMAKE_CTEST_COMMAND})
set_tests_properties(layers_enforced emu_tests_without_unicorn PROPERTIES TIMEOUT 300
                     SKIP_RETURN_CODE 77)
# The guide's pictures are what their scripts draw.
add_test(NAME guide_pictures COMMAND ${CMAKE_SOURCE_DIR}/tools/docs/make-guide-pictures --check
                                     $<TARGET_FILE:psu-sim>)
# The interactive mode in a real terminal (skipped without tmux).
add_test(NAME interactive COMMAND ${Python3_EXECUTABLE}
                                  ${CMAKE_SOURCE_DIR}/tests/interactive/tmux_test.py
                                  $<TARGET_FILE:psu-sim>)
# It paces the unit to the wall clock: it keeps two of the suite's places, so
# that the unit and the terminal are never short of a core and a loaded
# machine does not stretch its key holds (the campaign's workers run at a
# lower priority).
set_tests_properties(interactive PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)
# A terminal session recorded with --record, and the ring of its last minutes,
# replayed by the runner to the LCD the terminal drew.
add_test(NAME interactive_record
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/interactive/record_test.py
                 $<TARGET_FILE:psu-sim>)
set_tests_properties(interactive_record PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2)
# The idle skip changes nothing that the unit shows, stores or outputs.
add_test(NAME skip_exact_sim COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/emu/skip_exact.py
                                     $<TARGET_FILE:psu-sim>)
include(${CMAKE_SOURCE_DIR}/sim/windows/web/web.cmake)

# Figures.
add_executable(tick-cycles tools/figures/tick_cycles.cpp)
link_firmware(tick-cycles)

# The register-level board against a model register file.
include(${CMAKE_SOURCE_DIR}/tests/stm32/tests.cmake)

add_executable(storage-timing tools/figures/storage_timing.cpp)
link_firmware(storage-timing)
include(${CMAKE_SOURCE_DIR}/emu/emu.cmake)
include(${CMAKE_SOURCE_DIR}/tests/vcd/tests.cmake)
include(${CMAKE_SOURCE_DIR}/tests/campaign/campaign.cmake)
include(${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.cmake)
include(${CMAKE_SOURCE_DIR}/tests/python/tests.cmake)
include(${CMAKE_SOURCE_DIR}/cmake/install.cmake)
# Every test registered: their places among the cores and the lanes.
include(${CMAKE_SOURCE_DIR}/cmake/test_slots.cmake)
