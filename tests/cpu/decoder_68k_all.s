| Every 68000 opcode word, each in a slot of five words: the opcode and four
| fixed extension words. A word standing alone is a two-byte instruction, so a
| disassembler gets back in step at every slot. The first pass uses 0x4800
| (index d4.l, d8 0, positive values), the second 0xC000 (index a4.w,
| negative values).
	.set	op, 0
	.rept	65536
	.word	op, 0x4800, 0x4800, 0x4800, 0x4800
	.set	op, op + 1
	.endr
	.set	op, 0
	.rept	65536
	.word	op, 0xC000, 0xC000, 0xC000, 0xC000
	.set	op, op + 1
	.endr
