# The chip image: the firmware on the register-level board with the start-up
# code, linked for the STM32F030K6 into psu.elf, psu.hex and psu.bin with a
# map file. Each build prints flash and RAM use and the worst-case stack.

# Bytes of RAM kept free for the stack; the link fails with less. Set from
# the measured worst case (tools/stack-usage) with room for the firmware to
# grow; the build fails when the measured worst case passes it.
set(PSU_STACK_FLOOR 512 CACHE STRING "RAM kept for the stack, bytes")

find_package(Python3 REQUIRED COMPONENTS Interpreter)

file(GLOB CHIP_SOURCES CONFIGURE_DEPENDS
    board/stm32/*.cpp board/stm32/*.S target/*.cpp)
set(CHIP_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/target/stm32f030k6.ld)

# Compiled once; the image and the link guards below link the same objects.
add_library(chip_objects OBJECT ${FIRMWARE_SOURCES} ${CHIP_SOURCES})
target_include_directories(chip_objects PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(chip_objects PRIVATE
    -Os -g -ffunction-sections -fdata-sections
    $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_FLAGS} -fno-use-cxa-atexit -fno-threadsafe-statics
                              -masm-syntax-unified -fstack-usage -fcallgraph-info=su>)
# The start-up copy loops stay loops, not calls of memcpy and memset.
set_source_files_properties(target/reset.cpp PROPERTIES
    COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)

# chip_image(NAME FLOOR [sources or EXCLUDE_FROM_ALL...]): NAME.elf and NAME.map.
function(chip_image name floor)
    add_executable(${name} ${ARGN} $<TARGET_OBJECTS:chip_objects>)
    set_target_properties(${name} PROPERTIES SUFFIX .elf LINK_DEPENDS ${CHIP_LINKER_SCRIPT})
    target_link_options(${name} PRIVATE
        -T${CHIP_LINKER_SCRIPT}
        -Wl,--gc-sections
        -Wl,-Map=${CMAKE_BINARY_DIR}/${name}.map
        -Wl,--defsym=__stack_floor=${floor})
endfunction()

chip_image(psu ${PSU_STACK_FLOOR})

# Link guards: each of these must fail to link (tools/check-link-guards).
chip_image(link_guard_flash ${PSU_STACK_FLOOR} EXCLUDE_FROM_ALL tests/chip/flash_filler.cpp)
target_link_options(link_guard_flash PRIVATE -Wl,--undefined=link_guard_flash_filler)
chip_image(link_guard_stack 4000 EXCLUDE_FROM_ALL)
chip_image(link_guard_malloc ${PSU_STACK_FLOOR} EXCLUDE_FROM_ALL)
target_link_options(link_guard_malloc PRIVATE -Wl,--undefined=malloc)

set(CHIP_TOOLS ${CMAKE_SOURCE_DIR}/tools)
add_custom_command(TARGET psu POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O ihex psu.elf psu.hex
    COMMAND ${CMAKE_OBJCOPY} -O binary psu.elf psu.bin
    COMMAND ${Python3_EXECUTABLE} ${CHIP_TOOLS}/chip-size psu.map
    COMMAND ${Python3_EXECUTABLE} ${CHIP_TOOLS}/stack-usage --floor ${PSU_STACK_FLOOR}
            --objdump ${CMAKE_OBJDUMP} psu.elf ${CMAKE_BINARY_DIR}/CMakeFiles/chip_objects.dir
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    BYPRODUCTS psu.hex psu.bin psu.map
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
