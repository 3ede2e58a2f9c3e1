/* STM32F030K6: 32 KB of flash at 0x08000000, 4 KB of RAM at 0x20000000.
   The stack starts at the top of RAM and grows down towards the globals.
   The link fails when code and data do not fit, when the RAM left for the
   stack falls under __stack_floor (set by the build from the measured worst
   case), when anything pulls in malloc (the firmware has no heap), or when
   a global needs a constructor (the start-up runs none). */

ENTRY(Reset_Handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x08000000, LENGTH = 32K
    RAM   (rwx) : ORIGIN = 0x20000000, LENGTH = 4K
}

_estack = ORIGIN(RAM) + LENGTH(RAM);

SECTIONS
{
    .isr_vector ORIGIN(FLASH) :
    {
        KEEP(*(.isr_vector))
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    /* Kept so that the check below sees any constructor. */
    .init_array :
    {
        KEEP(*(.preinit_array*))
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
    } > FLASH

    /* Code that must run without flash wait states, copied with the data. */
    .ramfunc : ALIGN(4)
    {
        _sdata = .;
        *(.ramfunc .ramfunc.*)
        . = ALIGN(4);
    } > RAM AT > FLASH

    .data : ALIGN(4)
    {
        *(.data .data.*)
        . = ALIGN(4);
        _edata = .;
    } > RAM AT > FLASH

    _sidata = LOADADDR(.ramfunc);

    .bss (NOLOAD) : ALIGN(4)
    {
        _sbss = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        _ebss = .;
    } > RAM

    /DISCARD/ :
    {
        *(.init) *(.fini) *(.eh_frame)
    }
}

ASSERT(_estack - _ebss >= __stack_floor,
       "RAM: the globals leave less than the stack floor for the stack")
ASSERT(!DEFINED(malloc) && !DEFINED(_malloc_r) && !DEFINED(_sbrk) && !DEFINED(_sbrk_r),
       "the firmware has no heap: something pulls in malloc")
ASSERT(SIZEOF(.init_array) == 0,
       "a global needs a constructor, and the start-up runs none")
