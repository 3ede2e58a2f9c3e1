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
# only what runs a script or serves the page's worker: the terminal, the web
# server and libpng stay out.
file(GLOB BENCH_SOURCES CONFIGURE_DEPENDS
    board/sim/*.cpp sim/ground/*.cpp sim/host/*.cpp sim/models/*.cpp sim/outputs/*.cpp
    sim/outputs/wasm/*.cpp sim/script/*.cpp sim/unit/*.cpp)
list(REMOVE_ITEM BENCH_SOURCES ${CMAKE_SOURCE_DIR}/sim/outputs/png.cpp
     ${CMAKE_SOURCE_DIR}/sim/outputs/font_sheet.cpp)
add_library(bench OBJECT ${BENCH_SOURCES})
add_dependencies(bench check_layers)
# The page's worker is fetched by every visitor: its bench is made for size
# (the command runner's stays made for speed).
add_library(bench_small OBJECT ${BENCH_SOURCES})
target_compile_options(bench_small PRIVATE -Oz)
add_dependencies(bench_small check_layers)

# The whole archive: nothing of the bench calls into the firmware by name
# but its main.
function(link_firmware target bench)
    target_link_libraries(${target} PRIVATE ${bench} firmware_memory
        -Wl,--whole-archive $<TARGET_FILE:firmware> -Wl,--no-whole-archive)
    add_dependencies(${target} firmware)
endfunction()

# The command runner under node: the files it names are the machine's own;
# the module inside the script (no fetch of a file path, which node 20's
# fetch cannot read).
set(PSU_VERSION_HEADER ${CMAKE_BINARY_DIR}/generated/psu_version.h)
add_custom_target(psu_version
    COMMAND ${CMAKE_COMMAND} -DSOURCE=${CMAKE_SOURCE_DIR} -DOUT=${PSU_VERSION_HEADER}
            -P ${CMAKE_SOURCE_DIR}/cmake/version.cmake
    BYPRODUCTS ${PSU_VERSION_HEADER})
add_executable(psu-sim sim/cli/psu_sim.cpp sim/cli/options.cpp sim/cli/program.cpp
               sim/cli/junit.cpp sim/windows/key_map.cpp sim/windows/control.cpp
               sim/windows/worker/no_real_time.cpp)
add_dependencies(psu-sim psu_version)
target_include_directories(psu-sim PRIVATE ${CMAKE_BINARY_DIR}/generated)
link_firmware(psu-sim bench)
target_link_options(psu-sim PRIVATE -sNODERAWFS=1 -sENVIRONMENT=node -sEXIT_RUNTIME=1
                    -sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1)

# The unit for the page, in a Web Worker: the same bench with the page's
# state and controls (sim/windows/web/web_state.cpp), waiting for the wall
# clock by returning to the worker's event loop (Asyncify).
add_executable(psu-unit sim/windows/web/web_state.cpp sim/windows/web/plot_samples.cpp
               sim/windows/terminal_view.cpp
               sim/windows/screen_legend.cpp sim/windows/worker/worker.cpp)
target_compile_options(psu-unit PRIVATE -Oz)
link_firmware(psu-unit bench_small)
target_link_options(psu-unit PRIVATE -sENVIRONMENT=worker -sMODULARIZE=1
                    -sEXPORT_NAME=createPsuUnit -sASYNCIFY=1 -sASYNCIFY_STACK_SIZE=65536
                    -sALLOW_MEMORY_GROWTH=1 -sFILESYSTEM=0 -sINVOKE_RUN=0
                    -sEXPORTED_RUNTIME_METHODS=ccall,UTF8ToString,stringToUTF8,lengthBytesUTF8
                    -sEXPORTED_FUNCTIONS=_malloc,_free)
# the worker's module is fetched by every visitor: its link optimised for size
target_link_options(psu-unit PRIVATE -Oz)

# The LCD's look as the page's script takes it, which the server makes on
# request.
add_executable(lcd-look sim/windows/worker/lcd_look_main.cpp sim/outputs/lcd_look.cpp)
target_link_options(lcd-look PRIVATE -sENVIRONMENT=node -sSINGLE_FILE=1)

# The site: the page and the worker's module in a folder that any static
# file server serves (build/wasm/site/, README), no network needed.
set(WEB_DIR ${CMAKE_SOURCE_DIR}/sim/windows/web)
set(SITE_DIR ${CMAKE_BINARY_DIR}/site)
# The page's scripts go to the site minified by Debian's terser where it is
# installed; the files in sim/windows/web stay the source, which psu-sim serves.
find_program(PSU_TERSER terser)
if(NOT PSU_TERSER)
    message(STATUS "No terser: the site's scripts are copied as they are")
endif()
set(SITE_SCRIPT_COMMANDS)
foreach(script page.js plots.js link.js analyser.js)
    if(PSU_TERSER)
        list(APPEND SITE_SCRIPT_COMMANDS COMMAND ${CMAKE_COMMAND} -E env NODE_PATH=${PSU_NODE_PATH}
             ${PSU_TERSER} ${WEB_DIR}/${script} --compress --mangle -o ${SITE_DIR}/${script})
    else()
        list(APPEND SITE_SCRIPT_COMMANDS COMMAND ${CMAKE_COMMAND} -E copy ${WEB_DIR}/${script} ${SITE_DIR})
    endif()
endforeach()
add_custom_command(OUTPUT ${SITE_DIR}/index.html
    COMMAND ${CMAKE_COMMAND} -E make_directory ${SITE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${WEB_DIR}/page.html ${SITE_DIR}/index.html
    COMMAND ${CMAKE_COMMAND} -E copy ${WEB_DIR}/page.css ${SITE_DIR}
    ${SITE_SCRIPT_COMMANDS}
    COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/sim/windows/worker/unit-worker.js
            $<TARGET_FILE_DIR:psu-unit>/psu-unit.js $<TARGET_FILE_DIR:psu-unit>/psu-unit.wasm
            ${SITE_DIR}
    COMMAND ${PSU_NODE} $<TARGET_FILE:lcd-look> > ${SITE_DIR}/lcd-look.js
    DEPENDS ${WEB_DIR}/page.html ${WEB_DIR}/page.js ${WEB_DIR}/page.css ${WEB_DIR}/plots.js
            ${WEB_DIR}/link.js ${WEB_DIR}/analyser.js
            ${CMAKE_SOURCE_DIR}/sim/windows/worker/unit-worker.js psu-unit lcd-look
    COMMENT "Writing the site (build/wasm/site)")
add_custom_target(site ALL DEPENDS ${SITE_DIR}/index.html)

enable_testing()
# The module under node against the native psu-sim (the sim preset's, which
# scripts/test builds first): every script, byte for byte.
add_test(NAME node_agrees COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/wasm/node_agrees.py
                                  ${CMAKE_SOURCE_DIR}/build/sim/psu-sim ${PSU_NODE}
                                  $<TARGET_FILE:psu-sim> ${CMAKE_SOURCE_DIR})
set_tests_properties(node_agrees PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)

# The site's page in a headless chromium against a static file server, with
# no psu-sim running (Debian's python3-selenium lives with Debian's python3).
find_program(DEBIAN_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(NOT DEBIAN_PYTHON3)
    set(DEBIAN_PYTHON3 ${Python3_EXECUTABLE})
endif()
add_test(NAME worker_page COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/worker_test.py
                                  ${CMAKE_SOURCE_DIR}/build/sim/psu-sim ${SITE_DIR})
set_tests_properties(worker_page PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2
                     LABELS web)
# The logic analyser on the worker's page (tests/web/analyser_test.py).
add_test(NAME worker_analyser COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/analyser_test.py
                                      ${CMAKE_SOURCE_DIR}/build/sim/psu-sim --site ${SITE_DIR})
set_tests_properties(worker_analyser PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2
                     LABELS web)
# The plots on the unit's own time at x1000, on the site's worker.
add_test(NAME worker_plots COMMAND ${DEBIAN_PYTHON3} ${CMAKE_SOURCE_DIR}/tests/web/plots_test.py
                                   ${CMAKE_SOURCE_DIR}/build/sim/psu-sim ${SITE_DIR})
set_tests_properties(worker_plots PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120 PROCESSORS 2
                     LABELS web)
