/* Layout of the benchmark program: vectors at 0, code from 0x400, data after. */
SECTIONS
{
	. = 0;
	.vectors : { KEEP(*(.vectors)) }
	. = 0x400;
	.text : { *(.text.start) *(.text*) }
	.rodata : { *(.rodata*) }
	.data : { *(.data*) }
	.bss : { *(.bss*) *(COMMON) }
	/DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) }
}
