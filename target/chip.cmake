# The chip image: the firmware on the register-level board with the start-up
# code, linked for the STM32F030K6 into psu.elf, psu.hex and psu.bin with a
# map file. Each build prints flash and RAM use and the worst-case stack.

# Bytes of RAM kept free for the stack; the link fails with less. Set from
# the measured worst case (tools/stack-usage) with room for the firmware to
# grow; the build fails when the measured worst case passes it.
set(PSU_STACK_FLOOR 1024 CACHE STRING "RAM kept for the stack, bytes")

find_package(Python3 REQUIRED COMPONENTS Interpreter)

file(GLOB CHIP_SOURCES CONFIGURE_DEPENDS
    board/stm32/*.cpp board/stm32/*.S target/*.cpp)
set(CHIP_LINKER_SCRIPT ${CMAKE_SOURCE_DIR}/target/stm32f030k6.ld)

add_executable(psu ${FIRMWARE_SOURCES} ${CHIP_SOURCES})
set_target_properties(psu PROPERTIES SUFFIX .elf LINK_DEPENDS ${CHIP_LINKER_SCRIPT})
target_include_directories(psu PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(psu PRIVATE
    -Os -g -ffunction-sections -fdata-sections
    $<$<COMPILE_LANGUAGE:CXX>:${FIRMWARE_FLAGS} -fno-use-cxa-atexit -fno-threadsafe-statics
                              -masm-syntax-unified -fstack-usage -fcallgraph-info=su>)
# The start-up copy loops stay loops, not calls of memcpy and memset.
set_source_files_properties(target/reset.cpp PROPERTIES
    COMPILE_OPTIONS -fno-tree-loop-distribute-patterns)
target_link_options(psu PRIVATE
    -T${CHIP_LINKER_SCRIPT}
    -Wl,--gc-sections
    -Wl,-Map=${CMAKE_BINARY_DIR}/psu.map
    -Wl,--defsym=__stack_floor=${PSU_STACK_FLOOR})

set(CHIP_TOOLS ${CMAKE_SOURCE_DIR}/tools)
add_custom_command(TARGET psu POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} -O ihex psu.elf psu.hex
    COMMAND ${CMAKE_OBJCOPY} -O binary psu.elf psu.bin
    COMMAND ${Python3_EXECUTABLE} ${CHIP_TOOLS}/chip-size psu.map
    COMMAND ${Python3_EXECUTABLE} ${CHIP_TOOLS}/stack-usage --floor ${PSU_STACK_FLOOR}
            --objdump ${CMAKE_OBJDUMP} psu.elf ${CMAKE_BINARY_DIR}/CMakeFiles/psu.dir
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    BYPRODUCTS psu.hex psu.bin psu.map
    VERBATIM)

# Flashing needs a probe on the board's SWD pins (PA13, PA14).
find_program(OPENOCD openocd)
find_program(ST_FLASH st-flash)
if(OPENOCD)
    add_custom_target(flash-openocd
        COMMAND ${OPENOCD} -f interface/stlink.cfg -f target/stm32f0x.cfg
                -c "program psu.elf verify reset exit"
        DEPENDS psu WORKING_DIRECTORY ${CMAKE_BINARY_DIR} USES_TERMINAL VERBATIM)
else()
    add_custom_target(flash-openocd
        COMMAND ${CMAKE_COMMAND} -E echo "flash-openocd: openocd is not installed (apt-get install openocd)"
        COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
if(ST_FLASH)
    add_custom_target(flash-stlink
        COMMAND ${ST_FLASH} --reset write psu.bin 0x08000000
        DEPENDS psu WORKING_DIRECTORY ${CMAKE_BINARY_DIR} USES_TERMINAL VERBATIM)
else()
    add_custom_target(flash-stlink
        COMMAND ${CMAKE_COMMAND} -E echo "flash-stlink: st-flash is not installed (apt-get install stlink-tools)"
        COMMAND ${CMAKE_COMMAND} -E false VERBATIM)
endif()
