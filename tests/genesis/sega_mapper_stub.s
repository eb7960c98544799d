| Routines the banks carry at offset 0x1000: routine k (4 bytes at 4 x k)
| goes into bank k and returns k in d0, through its own instruction.
	.org 0
	.irp bank,0,1,2,3,4,5,6,7,8,9
	moveq #\bank,d0
	rts
	.endr
