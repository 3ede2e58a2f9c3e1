# The chip image: the firmware on the register-level board with the start-up
# code, linked for the STM32F030K6 into psu.elf, psu.hex and psu.bin with a
# map file. Each build prints flash and RAM use and the worst-case stack.

# Bytes of RAM kept free for the stack; the link fails with less. Set from
# the measured worst case (tools/checks/stack-usage) with room for the firmware to
# grow; the build fails when the measured worst case passes it.
set(PSU_STACK_FLOOR 512 CACHE STRING "RAM kept for the stack, bytes")

find_package(Python3 REQUIRED COMPONENTS Interpreter)

file(GLOB CHIP_SOURCES CONFIGURE_DEPENDS
    board/stm32/*.cpp board/stm32/*.S target/*.cpp)
set(CHIP_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/target/stm32f030k6.ld)

# Compiled once; the image and the link guards below link the same objects.
# The code is generated at the link, as one unit (link-time optimisation),
# with these options:
# - loops stay loops: a short clearing or counting loop is smaller than the
#   library's memset or strlen that GCC would call instead;
# - a function called once stays a function, so that the call graph keeps
#   the steps of the main loop for tools/checks/stack-usage (and is smaller here).
set(CHIP_CODE_OPTIONS -Os -flto -fno-tree-loop-distribute-patterns
                      -fno-inline-functions-called-once)
add_library(chip_objects OBJECT ${FIRMWARE_SOURCES} ${CHIP_SOURCES})
target_include_directories(chip_objects PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(chip_objects PRIVATE
    ${CHIP_CODE_OPTIONS} -g -ffunction-sections
    $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_FLAGS} -fno-use-cxa-atexit -fno-threadsafe-statics
                              -masm-syntax-unified>)

# psu-emu finds the firmware's state by name in the image: the globals the
# state items show and the head of the main loop's pass, from the list in
# sim/host/firmware_items.def. Named as undefined at the link, they stay in
# the image, each global with every store to it. The loop head's link name
# is the compiler's, from a reference to the function its header declares.
set(EMU_ITEM_LIST ${CMAKE_SOURCE_DIR}/sim/host/firmware_items.def)
file(STRINGS ${EMU_ITEM_LIST} item_lines REGEX "^FIRMWARE_GLOBAL\\(")
string(REGEX REPLACE "FIRMWARE_GLOBAL\\(([A-Za-z_0-9]+), [^)]+\\)" "-Wl,--undefined=\\1" EMU_KEPT
       "${item_lines}")
file(STRINGS ${EMU_ITEM_LIST} head_line REGEX "^FIRMWARE_LOOP_HEAD\\(")
string(REGEX REPLACE "FIRMWARE_LOOP_HEAD\\(([A-Za-z_0-9]+), \"([^\"]+)\"\\)" "\\1;\\2" head
       "${head_line}")
list(GET head 0 head_function)
list(GET head 1 head_header)
set(head_source ${CMAKE_BINARY_DIR}/loop_head.cpp)
file(WRITE ${head_source} "#include \"${head_header}\"\nvoid (*loop_head)() = &${head_function};\n")
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=c++20 -I${CMAKE_SOURCE_DIR} -S -o - ${head_source}
                OUTPUT_VARIABLE head_assembly RESULT_VARIABLE head_failed)
string(REGEX MATCH "\\.word[ \t]+([A-Za-z_0-9.$]+)" head_word "${head_assembly}")
if(head_failed OR NOT CMAKE_MATCH_1)
    message(FATAL_ERROR "cannot find the link name of ${head_function} (${head_header})")
endif()
list(APPEND EMU_KEPT -Wl,--undefined=${CMAKE_MATCH_1})
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${EMU_ITEM_LIST}
             ${CMAKE_SOURCE_DIR}/${head_header})

# chip_image(NAME FLOOR [sources or EXCLUDE_FROM_ALL...]): NAME.elf and NAME.map.
function(chip_image name floor)
    add_executable(${name} ${ARGN} $<TARGET_OBJECTS:chip_objects>)
    set_target_properties(${name} PROPERTIES SUFFIX .elf LINK_DEPENDS ${CHIP_LINKER_SCRIPT})
    target_link_options(${name} PRIVATE
        -T${CHIP_LINKER_SCRIPT}
        -Wl,--gc-sections
        ${CHIP_CODE_OPTIONS} -flto-partition=one -ffunction-sections ${EMU_KEPT}
        # the frames and calls of the generated code, NAME.elf.ltrans0.ltrans.ci
        -fstack-usage -fcallgraph-info=su
        -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map
        -Wl,--defsym=__stack_floor=${floor}
        # the core clock the image was built for, read by the emulator
        -Wl,--defsym=__core_clock_hz=${PSU_CORE_CLOCK_HZ})
endfunction()

chip_image(psu ${PSU_STACK_FLOOR})

# Link guards: each of these must fail to link (tools/checks/check-link-guards).
chip_image(link_guard_flash ${PSU_STACK_FLOOR} EXCLUDE_FROM_ALL tests/chip/flash_filler.cpp)
target_link_options(link_guard_flash PRIVATE -Wl,--undefined=link_guard_flash_filler)
chip_image(link_guard_stack 4000 EXCLUDE_FROM_ALL)
chip_image(link_guard_malloc ${PSU_STACK_FLOOR} EXCLUDE_FROM_ALL)
target_link_options(link_guard_malloc PRIVATE -Wl,--undefined=malloc)
chip_image(link_guard_constructor ${PSU_STACK_FLOOR} EXCLUDE_FROM_ALL
           tests/chip/constructed_global.cpp)
target_link_options(link_guard_constructor PRIVATE -Wl,--undefined=link_guard_constructed)

set(CHIP_TOOLS ${CMAKE_SOURCE_DIR}/tools)
add_custom_command(TARGET psu POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O ihex psu.elf psu.hex
    COMMAND ${CMAKE_OBJCOPY} -O binary psu.elf psu.bin
    COMMAND ${Python3_EXECUTABLE} ${CHIP_TOOLS}/figures/chip-size psu.map
    COMMAND ${Python3_EXECUTABLE} ${CHIP_TOOLS}/checks/stack-usage --floor ${PSU_STACK_FLOOR}
            --objdump ${CMAKE_OBJDUMP} psu.elf psu.elf.ltrans0.ltrans.ci
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    BYPRODUCTS psu.hex psu.bin psu.map psu.elf.ltrans0.ltrans.ci psu.elf.ltrans0.ltrans.su
    VERBATIM)

# Flashing needs a probe on the board's SWD pins (PA13, PA14).
# flash_target(NAME PROGRAM PACKAGE ARGS...): PROGRAM ARGS on the built image.
# The program is looked for when the target runs, so that one installed
# after the configure step is found.
function(flash_target name program package)
    add_custom_target(${name}
        COMMAND ${CMAKE_SOURCE_DIR}/target/flash-with ${name} ${program} ${package} ${ARGN}
        DEPENDS psu WORKING_DIRECTORY ${CMAKE_BINARY_DIR} USES_TERMINAL VERBATIM)
endfunction()

flash_target(flash-openocd openocd openocd
    -f interface/stlink.cfg -f target/stm32f0x.cfg -c "program psu.elf verify reset exit")
flash_target(flash-stlink st-flash stlink-tools --reset write psu.bin 0x08000000)
