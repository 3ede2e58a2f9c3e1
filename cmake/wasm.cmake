# The unit as a WebAssembly module, built with Debian's emscripten: the
# firmware, the substitute board, the models and the command language, with
# no terminal, no web server and no PNG writer. psu-sim.js runs scripts under
# node as psu-sim does.

# The optimiser of this emscripten finds Debian's acorn only on NODE_PATH.
set(PSU_NODE_PATH /usr/share/nodejs)
set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=${PSU_NODE_PATH})
find_program(PSU_NODE node REQUIRED)

# clang words some of GCC's warnings and attributes its own way (as in
# cmake/host.cmake).
add_compile_options(-Wno-unknown-warning-option -Wno-deprecated-volatile -Wno-unknown-attributes
                    -Wno-unused-const-variable)
include_directories(${CMAKE_SOURCE_DIR})

add_library(firmware STATIC ${FIRMWARE_SOURCES})
target_compile_options(firmware PRIVATE ${FIRMWARE_FLAGS})
include(${CMAKE_SOURCE_DIR}/cmake/firmware_memory.cmake)

add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/layers.checked
    COMMAND ${CMAKE_SOURCE_DIR}/tools/checks/check-layers ${CMAKE_SOURCE_DIR}
            --stamp ${CMAKE_BINARY_DIR}/layers.checked
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/checks/check-layers
    COMMENT "Checking the bench's includes against its layers")
add_custom_target(check_layers DEPENDS ${CMAKE_BINARY_DIR}/layers.checked)

# The bench's layers up to the unit, and of the windows and the command line
# only what runs a script: the terminal, the web server and libpng stay out.
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS
    board/sim/*.cpp sim/ground/*.cpp sim/host/*.cpp sim/models/*.cpp sim/outputs/*.cpp
    sim/outputs/wasm/*.cpp sim/script/*.cpp sim/unit/*.cpp sim/windows/worker/*.cpp)
list(REMOVE_ITEM BENCH_SOURCES ${CMAKE_SOURCE_DIR}/sim/outputs/png.cpp
     ${CMAKE_SOURCE_DIR}/sim/outputs/font_sheet.cpp)
list(APPEND BENCH_SOURCES sim/cli/options.cpp sim/cli/program.cpp sim/cli/junit.cpp
     sim/windows/key_map.cpp sim/windows/control.cpp)
add_library(bench OBJECT ${BENCH_SOURCES})
add_dependencies(bench check_layers)
set(PSU_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/psu_version.h)
add_custom_target(psu_version
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${PSU_VERSION_HEADER}
            -P ${CMAKE_SOURCE_DIR}/cmake/version.cmake
    BYPRODUCTS ${PSU_VERSION_HEADER})
add_dependencies(bench psu_version)
target_include_directories(bench PRIVATE ${CMAKE_BINARY_DIR}/generated)

# The command runner under node: the files it names are the machine's own.
add_executable(psu-sim sim/cli/psu_sim.cpp)
# The whole archive: nothing of the bench calls into the firmware by name
# but its main.
function(link_firmware target)
    target_link_libraries(${target} PRIVATE bench firmware_memory
        -Wl,--whole-archive $<TARGET_FILE:firmware> -Wl,--no-whole-archive)
    add_dependencies(${target} firmware)
endfunction()
link_firmware(psu-sim)
# The module inside the script (no fetch of a file path, which node 20's fetch
# cannot read).
target_link_options(psu-sim PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1 -sSINGLE_FILE=1
                    -sALLOW_MEMORY_GROWTH=1)

enable_testing()
# The module under node against the native psu-sim (the sim preset's, which
# scripts/test builds first): every script, byte for byte.
add_test(NAME node_agrees COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wasm/node_agrees.py
                                  ${CMAKE_SOURCE_DIR}/build/sim/psu-sim ${PSU_NODE}
                                  $<TARGET_FILE:psu-sim> ${CMAKE_SOURCE_DIR})
set_tests_properties(node_agrees PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
