! A loop of plain instructions with a handler for vector 64 (table entry at
! 0x100) and one for vector 4 (illegal instruction), for the core tests that
! drive interrupts and resets from the test itself.
	.text
	.long	main, 0x80000
	.org	0x10
	.long	illegal			! vector 4
	.org	0x40
	.align	2
main:
	nop
	add	#1, r1
	add	#1, r2
	nop
	bra	main
	add	#1, r3

	.org	0x80
	.align	2
handler:
	add	#1, r4
	add	#1, r5
	rte
	nop

	.align	2
illegal:
	add	#1, r6
	bra	illegal
	nop

	.org	0x100			! VBR = 0: vector 64
	.long	handler
