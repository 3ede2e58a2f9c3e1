# The firmware as the bench links it: its main compiled under another name,
# an ordinary function that the bench calls at power-on, and the table of
# its globals, found in its archive after it is compiled
# (cmake/firmware_memory.py), which a power-on restores to their initial
# image and the idle skip compares. Nothing of the firmware is moved or
# renamed at the link, so this holds on every linker.
target_compile_definitions(firmware PRIVATE main=firmware_main)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
if(EMSCRIPTEN)
    find_program(PSU_READOBJ NAMES llvm-readobj llvm-readobj-14 REQUIRED)
    set(FIRMWARE_SYMBOL_READER --readobj ${PSU_READOBJ})
else()
    set(FIRMWARE_SYMBOL_READER --objdump ${CMAKE_OBJDUMP})
endif()
set(FIRMWARE_MEMORY_SOURCE ${CMAKE_BINARY_DIR}/generated/firmware_memory.cpp)
add_custom_command(OUTPUT ${FIRMWARE_MEMORY_SOURCE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/cmake/firmware_memory.py
            ${FIRMWARE_SYMBOL_READER} $<TARGET_FILE:firmware> ${FIRMWARE_MEMORY_SOURCE}
    DEPENDS firmware ${CMAKE_SOURCE_DIR}/cmake/firmware_memory.py
    COMMENT "Listing the firmware's globals")
add_library(firmware_memory OBJECT ${FIRMWARE_MEMORY_SOURCE})
