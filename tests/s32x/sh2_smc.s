! Code written just ahead of the running instruction: the word after an
! instruction at an aligned address was fetched with it and runs as it was;
! a word two instructions ahead is fetched after the store and runs patched.
	.include "sh2_test.inc"

	.align	2
main:
	mov	#0, r2
	mov.w	addop, r1		! r1 = the opcode of "add #1, r2"
	mova	s1, r0
	add	#2, r0
	bra	s1
	nop
	.align	2
s1:	mov.w	r1, @r0			! patches the next word, already fetched
	nop
	check	r2, 0
	mova	s2, r0
	add	#4, r0
	bra	s2
	nop
	.align	2
s2:	mov.w	r1, @r0			! patches the word after next
	nop
	nop
	check	r2, 1
	pass

addop:
	add	#1, r2
