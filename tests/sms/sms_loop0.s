; A program that never leaves address 0.
	.org 0
start:
	jr	start
