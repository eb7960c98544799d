; Every opcode of the seven Z80 opcode pages, each in a slot of eight bytes
; filled up with zeros (NOP), so a disassembler gets back in step at every
; slot. Pages in order: unprefixed, CB, ED, DD, FD, DD CB, FD CB; the indexed
; bit pages use the displacement 5.
	.set	op, 0
	.rept	256
	.byte	op, 0, 0, 0, 0, 0, 0, 0
	.set	op, op + 1
	.endr
	.set	op, 0
	.rept	256
	.byte	0xCB, op, 0, 0, 0, 0, 0, 0
	.set	op, op + 1
	.endr
	.set	op, 0
	.rept	256
	.byte	0xED, op, 0, 0, 0, 0, 0, 0
	.set	op, op + 1
	.endr
	.set	op, 0
	.rept	256
	.byte	0xDD, op, 0, 0, 0, 0, 0, 0
	.set	op, op + 1
	.endr
	.set	op, 0
	.rept	256
	.byte	0xFD, op, 0, 0, 0, 0, 0, 0
	.set	op, op + 1
	.endr
	.set	op, 0
	.rept	256
	.byte	0xDD, 0xCB, 5, op, 0, 0, 0, 0
	.set	op, op + 1
	.endr
	.set	op, 0
	.rept	256
	.byte	0xFD, 0xCB, 5, op, 0, 0, 0, 0
	.set	op, op + 1
	.endr
