! Run with the cache on (the test switches it on): a line read through
! region 0 stays in the cache when memory changes behind it (written through
! region 1), a write hit goes through to memory, a write miss allocates
! nothing, and a purge makes the next read fetch memory again.
	.include "sh2_test.inc"

	.align	2
main:
	mov.l	a_cached, r1
	mov.l	a_direct, r2
	mov.l	a_purge, r7
	mov.l	b_cached, r5
	mov.l	b_direct, r6
	mov.l	@r1, r3			! miss: the line is filled
	check	r3, 0
	mov	#5, r4
	mov.l	r4, @r2			! memory changes behind the cache
	mov.l	@r1, r3
	check	r3, 0			! stale: served by the cache
	mov.l	@r2, r3
	check	r3, 5
	mov	#7, r4
	mov.l	r4, @r1			! write hit: line and memory
	mov.l	@r1, r3
	check	r3, 7
	mov.l	@r2, r3
	check	r3, 7

	mov	#9, r4
	mov.l	r4, @r5			! write miss: memory only
	mov.l	@r6, r3
	check	r3, 9
	mov	#11, r4
	mov.l	r4, @r6
	mov.l	@r5, r3			! nothing was allocated: memory is read
	check	r3, 11

	mov	#13, r4
	mov.l	r4, @r2
	mov.l	@r1, r3
	check	r3, 7			! still the cached line
	mov.l	r4, @r7			! purge A's line
	mov.l	@r1, r3
	check	r3, 13
	pass

	.align	2
a_cached:	.long	0x00030000
a_direct:	.long	0x20030000
a_purge:	.long	0x40030000
b_cached:	.long	0x00030400
b_direct:	.long	0x20030400
