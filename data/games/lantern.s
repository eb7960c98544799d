| Lantern Dash, one of the appliance's two games: a glowing ball kept in play
| with a paddle that the arrows move left and right. Every return scores a
| point and every fifth makes the ball faster; when three balls are lost the
| game is over and Start (or a few seconds) begins the next. The best score
| is kept in the cartridge's battery save RAM, so it survives a power-off.
| Component: the appliance's games.
|
| Picture: plane A holds the bar with the score (row 1), the brick walls and
| their lanterns, which flicker; plane B a starry sky that drifts down and
| sideways; sprite 0 is the ball, sprite 1 the paddle.
| Sound: wall bounces tick on the PSG (1045 Hz), returns ring on the FM chip
| (523 Hz, then 784 Hz), a lost ball thuds on FM and hisses on the PSG noise.
| Work RAM, fixed for the tests: 0xFF0000.w score, 0xFF0002.w balls left,
| 0xFF0004.w paddle x, 0xFF0006.w ball x, 0xFF0008.w ball y, 0xFF0016.w best.
| Save RAM (odd bytes from 0x200001): "L", "D", then the best score's high
| and low byte; anything else there counts as no best score yet.

	.include "megadrive.inc"

	.equ	SCORE,		0xFF0000
	.equ	BALLS,		0xFF0002
	.equ	PADDLE_X,	0xFF0004
	.equ	BALL_X,		0xFF0006
	.equ	BALL_Y,		0xFF0008
	.equ	BALL_DX,	0xFF000A
	.equ	BALL_DY,	0xFF000C
	.equ	STATE,		0xFF000E	| STATE_SERVE, STATE_PLAY or STATE_OVER
	.equ	TIMER,		0xFF0010	| frames left in the serve or the game-over pause
	.equ	SKY_X,		0xFF0012	| plane B scroll
	.equ	SKY_Y,		0xFF0014
	.equ	BEST,		0xFF0016	| best score, as the save RAM holds it

	.equ	SRAM,		0x200001	| save RAM byte n at SRAM + 2n

	.equ	STATE_SERVE,	0
	.equ	STATE_PLAY,	1
	.equ	STATE_OVER,	2

| The field inside the walls. The ball's box is 8 x 8; a ball served from
| the paddle at the slowest speed comes back to the same spot, since the
| field is as wide (for the ball) as it is high.
	.equ	BALL_LEFT,	72
	.equ	BALL_RIGHT,	240
	.equ	BALL_TOP,	24
	.equ	BALL_LOW,	192		| ball y touching the paddle
	.equ	BALL_LOST,	224
	.equ	PADDLE_Y,	200
	.equ	PADDLE_W,	32
	.equ	PADDLE_MIN,	72
	.equ	PADDLE_MAX,	216
	.equ	PADDLE_SPEED,	4

| Tiles.
	.equ	T_BALL,		1
	.equ	T_PADDLE,	2		| 4 tiles, left to right
	.equ	T_BRICK,	6
	.equ	T_STAR,		7		| 3 tiles: big, small, dim
	.equ	T_LANTERN,	10		| 4 tiles, row by row

	.equ	BAR,		FONT_TILE + ' ' + CELL_HIGH	| an empty bar cell

	cartridge "LANTERN DASH", "00000002", 1
	.include "runtime.inc"

game_start:
	lea	tiles(pc), a0
	moveq	#1, d0
	moveq	#(tiles_end - tiles) / 32, d1
	bsr	load_tiles
	bsr	draw_walls
	bsr	draw_sky
	bsr	load_best
	lea	text_best(pc), a0
	move.w	#64 + 15, d0
	bsr	print
	lea	text_score(pc), a0
	move.w	#64 + 1, d0
	bsr	print
	lea	text_balls(pc), a0
	move.w	#64 + 31, d0
	bsr	print
	bsr	new_game
	bsr	draw_frame
	bsr	display_on

main_loop:
	bsr	wait_frame
	bsr	draw_frame
	bsr	read_pad
	bsr	sfx_update
	bsr	move_paddle
	move.w	STATE, d0
	beq.s	1f
	subq.w	#1, d0
	beq.s	2f
	bsr	game_over
	bra.s	main_loop
1:	bsr	serve
	bra.s	main_loop
2:	bsr	play
	bra.s	main_loop

new_game:
	clr.w	SCORE
	move.w	#3, BALLS
	move.w	#(BALL_LEFT + BALL_RIGHT) / 2 - 12, PADDLE_X
	move.w	#STATE_SERVE, STATE
	move.w	#60, TIMER
	move.w	#12 * 64 + 9, d0		| the game-over lines back to open field
	moveq	#22, d1
	moveq	#0, d2
	bsr	fill_cells
	move.w	#14 * 64 + 9, d0
	moveq	#22, d1
	moveq	#0, d2
	bsr	fill_cells
	lea	text_title(pc), a0		| the title until the first launch
	move.w	#12 * 64 + 14, d0
	bra	print

| The best score from the save RAM, or 0 when it holds none.
load_best:
	clr.w	BEST
	cmpi.b	#'L', SRAM
	bne.s	1f
	cmpi.b	#'D', SRAM + 2
	bne.s	1f
	moveq	#0, d0
	move.b	SRAM + 4, d0
	lsl.w	#8, d0
	move.b	SRAM + 6, d0
	move.w	d0, BEST
1:	rts

| A score above the best becomes the best, in work RAM and in the save RAM.
keep_best:
	move.w	SCORE, d0
	cmp.w	BEST, d0
	bls.s	1f
	move.w	d0, BEST
	move.b	d0, SRAM + 6
	lsr.w	#8, d0
	move.b	d0, SRAM + 4
	move.b	#'L', SRAM
	move.b	#'D', SRAM + 2
1:	rts

| ---------------------------------------------------------------------------
| One frame of play

move_paddle:
	cmpi.w	#STATE_OVER, STATE
	beq.s	3f
	move.w	PADDLE_X, d0
	btst	#PAD_LEFT, PAD_HELD
	beq.s	1f
	subq.w	#PADDLE_SPEED, d0
	cmpi.w	#PADDLE_MIN, d0
	bge.s	1f
	move.w	#PADDLE_MIN, d0
1:	btst	#PAD_RIGHT, PAD_HELD
	beq.s	2f
	addq.w	#PADDLE_SPEED, d0
	cmpi.w	#PADDLE_MAX, d0
	ble.s	2f
	move.w	#PADDLE_MAX, d0
2:	move.w	d0, PADDLE_X
3:	rts

| The ball rests on the paddle until the timer runs out or a button is pressed.
serve:
	move.w	PADDLE_X, d0
	addi.w	#PADDLE_W / 2 - 4, d0
	move.w	d0, BALL_X
	move.w	#BALL_LOW, BALL_Y
	move.b	PAD_NEW, d0
	andi.b	#(1 << PAD_A) + (1 << PAD_B) + (1 << PAD_C) + (1 << PAD_START), d0
	bne.s	1f
	subq.w	#1, TIMER
	bne.s	2f
1:	move.w	#STATE_PLAY, STATE
	move.w	#12 * 64 + 9, d0		| the title goes
	moveq	#22, d1
	moveq	#0, d2
	bsr	fill_cells
	move.w	#2, BALL_DX
	bsr	ball_speed
	neg.w	d0
	move.w	d0, BALL_DY
	lea	sfx_launch(pc), a0
	moveq	#SFX_TONE1, d0
	bsr	sfx_play
2:	rts

| d0.w = the ball's vertical speed for the score: 2, 3 from 5 returns, 4 from 10.
ball_speed:
	moveq	#0, d0
	move.w	SCORE, d0
	divu	#5, d0
	cmpi.w	#2, d0
	bls.s	1f
	moveq	#2, d0
1:	addq.w	#2, d0
	rts

play:
	move.w	BALL_X, d0
	add.w	BALL_DX, d0
	cmpi.w	#BALL_LEFT, d0
	bge.s	1f
	neg.w	d0				| bounce off the left wall
	addi.w	#2 * BALL_LEFT, d0
	neg.w	BALL_DX
	bsr	wall_sound
1:	cmpi.w	#BALL_RIGHT, d0
	ble.s	2f
	neg.w	d0
	addi.w	#2 * BALL_RIGHT, d0
	neg.w	BALL_DX
	bsr	wall_sound
2:	move.w	d0, BALL_X

	move.w	BALL_Y, d1
	add.w	BALL_DY, d1
	cmpi.w	#BALL_TOP, d1
	bge.s	3f
	neg.w	d1
	addi.w	#2 * BALL_TOP, d1
	neg.w	BALL_DY
	bsr	wall_sound
3:	move.w	d1, BALL_Y

	| Crossing the paddle's line this frame, over the paddle: a return.
	tst.w	BALL_DY
	ble.s	4f
	cmpi.w	#BALL_LOW, d1
	blt.s	4f
	move.w	d1, d2
	sub.w	BALL_DY, d2
	cmpi.w	#BALL_LOW, d2
	bge.s	4f
	move.w	PADDLE_X, d2
	move.w	d0, d3
	addq.w	#8, d3
	cmp.w	d2, d3
	ble.s	4f
	addi.w	#PADDLE_W, d2
	cmp.w	d2, d0
	bge.s	4f
	bra	return_ball
4:	cmpi.w	#BALL_LOST, d1
	bgt	lose_ball
	rts

wall_sound:
	movem.l	d0-d1, -(sp)
	lea	sfx_wall(pc), a0
	moveq	#SFX_TONE0, d0
	bsr	sfx_play
	movem.l	(sp)+, d0-d1
	rts

| The ball at d0 (x), d1 (y) met the paddle: it goes back up, faster as the
| score grows, and leaves at an angle set by where it met the paddle.
return_ball:
	neg.w	d1
	addi.w	#2 * BALL_LOW, d1
	move.w	d1, BALL_Y
	addq.w	#1, SCORE
	move.w	d0, -(sp)
	bsr	keep_best
	move.w	(sp)+, d0
	addq.w	#4, d0				| offset of the ball's centre from the paddle's
	sub.w	PADDLE_X, d0
	subi.w	#PADDLE_W / 2, d0
	move.w	d0, d2
	asr.w	#3, d0
	add.w	BALL_DX, d0
	cmpi.w	#3, d0
	ble.s	1f
	moveq	#3, d0
1:	cmpi.w	#-3, d0
	bge.s	2f
	moveq	#-3, d0
2:	tst.w	d0
	bne.s	3f
	moveq	#1, d0				| never straight up
	tst.w	d2
	bpl.s	3f
	moveq	#-1, d0
3:	move.w	d0, BALL_DX
	bsr	ball_speed
	neg.w	d0
	move.w	d0, BALL_DY
	lea	sfx_return(pc), a0
	moveq	#SFX_FM1, d0
	bra	sfx_play

lose_ball:
	lea	sfx_thud(pc), a0
	moveq	#SFX_FM2, d0
	bsr	sfx_play
	lea	sfx_hiss(pc), a0
	moveq	#SFX_NOISE, d0
	bsr	sfx_play
	subq.w	#1, BALLS
	beq.s	1f
	move.w	#STATE_SERVE, STATE
	move.w	#60, TIMER
	rts
1:	move.w	#STATE_OVER, STATE
	move.w	#300, TIMER
	lea	text_over(pc), a0
	move.w	#12 * 64 + 15, d0
	bsr	print
	lea	text_start(pc), a0
	move.w	#14 * 64 + 14, d0
	bsr	print
	lea	sfx_over(pc), a0
	moveq	#SFX_FM1, d0
	bra	sfx_play

game_over:
	btst	#PAD_START, PAD_NEW
	bne.s	1f
	subq.w	#1, TIMER
	bne.s	2f
1:	bra	new_game
2:	rts

| ---------------------------------------------------------------------------
| Drawing, at the start of the blanking

draw_frame:
	vram_write SPRITES
	lea	VDP_DATA, a0
	move.w	BALL_Y, d0
	cmpi.w	#STATE_OVER, STATE
	bne.s	1f
	move.w	#-128, d0			| off the screen
1:	addi.w	#128, d0
	move.w	d0, (a0)
	move.w	#0x0001, (a0)			| 1 x 1 cells, next sprite 1
	move.w	#CELL_HIGH + T_BALL, (a0)
	move.w	BALL_X, d0
	addi.w	#128, d0
	move.w	d0, (a0)
	move.w	#PADDLE_Y + 128, (a0)
	move.w	#0x0C00, (a0)			| 4 x 1 cells, the last sprite
	move.w	#CELL_HIGH + T_PADDLE, (a0)
	move.w	PADDLE_X, d0
	addi.w	#128, d0
	move.w	d0, (a0)

	| The sky drifts down a pixel every second frame and sideways every fourth.
	move.l	FRAME_COUNT, d0
	btst	#0, d0
	bne.s	2f
	subq.w	#1, SKY_Y
2:	andi.w	#3, d0
	bne.s	3f
	addq.w	#1, SKY_X
3:	vram_write HSCROLL + 2
	move.w	SKY_X, (a0)
	vsram_write 2
	move.w	SKY_Y, (a0)

	| The lanterns' flames flicker through colour 5.
	move.l	FRAME_COUNT, d0
	lsr.w	#2, d0
	andi.w	#3, d0
	add.w	d0, d0
	cram_write 5 * 2
	move.w	flicker(pc, d0.w), (a0)

	move.w	#64 + 7, d0
	move.w	SCORE, d1
	moveq	#4, d2
	bsr	print_number
	move.w	#64 + 20, d0
	move.w	BEST, d1
	moveq	#4, d2
	bsr	print_number
	move.w	#64 + 37, d0
	move.w	BALLS, d1
	moveq	#1, d2
	bra	print_number

flicker:
	.word	0x04CE, 0x06EE, 0x02AE, 0x06CE

| Plane A: the bar, brick walls on three sides with two lanterns on each
| side, and the open field.
draw_walls:
	moveq	#0, d0
	move.w	#2 * 64, d1
	move.w	#BAR, d2
	bsr	fill_cells
	moveq	#2, d4				| row
1:	move.w	d4, d0
	lsl.w	#6, d0
	moveq	#9, d1
	moveq	#T_BRICK, d2
	bsr	fill_cells
	move.w	d4, d0
	lsl.w	#6, d0
	addi.w	#31, d0
	moveq	#9, d1
	bsr	fill_cells
	addq.w	#1, d4
	cmpi.w	#28, d4
	bne.s	1b
	move.w	#2 * 64 + 9, d0			| the top wall
	moveq	#22, d1
	bsr	fill_cells
	lea	lantern_cells(pc), a2
2:	move.w	(a2)+, d5
	bmi.s	4f
	moveq	#T_LANTERN, d2
	move.w	d5, d0
	bsr	cell_write
	move.w	d2, VDP_DATA
	addq.w	#1, d2
	move.w	d2, VDP_DATA
	addq.w	#1, d2
	move.w	d5, d0
	addi.w	#64, d0
	bsr	cell_write
	move.w	d2, VDP_DATA
	addq.w	#1, d2
	move.w	d2, VDP_DATA
	bra.s	2b
4:	rts

lantern_cells:
	.word	6 * 64 + 3, 17 * 64 + 3, 6 * 64 + 35, 17 * 64 + 35, -1

| Plane B: stars scattered at random over the whole 64 x 32 plane.
draw_sky:
	move.l	#0x40000000 + ((PLANE_B & 0x3FFF) << 16) + (PLANE_B >> 14), VDP_CTRL
	lea	sky_tiles(pc), a2
	move.w	#64 * 32 - 1, d4
1:	moveq	#32, d1
	bsr	random_below
	moveq	#0, d3
	cmpi.w	#sky_tiles_end - sky_tiles, d0
	bcc.s	2f
	move.b	0(a2, d0.w), d3
2:	move.w	d3, VDP_DATA
	dbra	d4, 1b
	rts

sky_tiles:
	.byte	T_STAR, T_STAR + 1, T_STAR + 1, T_STAR + 2, T_STAR + 2, T_STAR + 2
sky_tiles_end:
	.even

| ---------------------------------------------------------------------------
| Sound effects

sfx_wall:
	step	107, 2, 2
	step	107, 6, 2
	step	107, 10, 2
	sfx_end
sfx_launch:
	step	71, 4, 3
	step	53, 6, 3
	sfx_end
sfx_return:
	step	0x2508, 0, 6			| 523 Hz
	step	0x2789, 0, 10			| 784 Hz
	sfx_end
sfx_thud:
	step	0x1508, 0, 12			| 131 Hz
	step	0x143B, 0, 20			| 110 Hz
	sfx_end
sfx_hiss:
	step	0xE4, 0, 4
	step	0xE5, 4, 6
	step	0xE6, 8, 8
	sfx_end
sfx_over:
	step	0x1F89, 0, 14			| 392 Hz
	step	0x1E56, 0, 14			| 330 Hz
	step	0x1D08, 0, 30			| 262 Hz
	sfx_end

text_title:	.asciz	"LANTERN DASH"
text_score:	.asciz	"SCORE"
text_best:	.asciz	"BEST"
text_balls:	.asciz	"BALLS"
text_over:	.asciz	"GAME OVER"
text_start:	.asciz	"PRESS START"
	.even

| Palette 0: 0 night sky, 1 white, 2 grey, 3 dark grey, 4 orange, 5 flame,
| 6-8 bricks, 9-10 paddle blues, 11 the bar, 12 paddle shade.
game_palette:
	.word	0x0400, 0x0EEE, 0x0888, 0x0444, 0x00AE, 0x04CE, 0x0026, 0x004A
	.word	0x068A, 0x0A62, 0x0E84, 0x0420, 0x0642, 0x0000, 0x0000, 0x0000
	.rept	48
	.word	0
	.endr

tiles:
	| ball
	.long	0x00455400
	.long	0x04555540
	.long	0x45551554
	.long	0x45511554
	.long	0x45555554
	.long	0x45555554
	.long	0x04555540
	.long	0x00455400
	| paddle: left end, middle, middle, right end
	.long	0x00AAAAAA
	.long	0x0A999999
	.long	0xA9999999
	.long	0xA9444444
	.long	0xA9444444
	.long	0xA9999999
	.long	0x0C999999
	.long	0x00CCCCCC

	.long	0xAAAAAAAA
	.long	0x99999999
	.long	0x99999999
	.long	0x44444444
	.long	0x44444444
	.long	0x99999999
	.long	0x99999999
	.long	0xCCCCCCCC

	.long	0xAAAAAAAA
	.long	0x99999999
	.long	0x99999999
	.long	0x44444444
	.long	0x44444444
	.long	0x99999999
	.long	0x99999999
	.long	0xCCCCCCCC

	.long	0xAAAAAA00
	.long	0x999999A0
	.long	0x9999999A
	.long	0x4444449A
	.long	0x4444449A
	.long	0x9999999A
	.long	0x999999C0
	.long	0xCCCCCC00
	| brick
	.long	0x88888888
	.long	0x77778777
	.long	0x77778777
	.long	0x66668666
	.long	0x88888888
	.long	0x78777777
	.long	0x78777777
	.long	0x86666666
	| stars: big, small, dim
	.long	0x00000000
	.long	0x00050000
	.long	0x00050000
	.long	0x05515500
	.long	0x00050000
	.long	0x00050000
	.long	0x00000000
	.long	0x00000000

	.long	0x00000000
	.long	0x00000000
	.long	0x00000000
	.long	0x00000000
	.long	0x00000100
	.long	0x00000000
	.long	0x00000000
	.long	0x00000000

	.long	0x00000000
	.long	0x00200000
	.long	0x00000000
	.long	0x00000000
	.long	0x00000000
	.long	0x00000000
	.long	0x00000000
	.long	0x00000000
	| lantern in a niche, 2 x 2 tiles, row by row
	.long	0x66666633
	.long	0x66666366
	.long	0x66663333
	.long	0x66632222
	.long	0x66634555
	.long	0x66634551
	.long	0x66634511
	.long	0x66634511

	.long	0x33666666
	.long	0x66366666
	.long	0x33336666
	.long	0x22223666
	.long	0x55543666
	.long	0x15543666
	.long	0x11543666
	.long	0x11543666

	.long	0x66634551
	.long	0x66634555
	.long	0x66634555
	.long	0x66632222
	.long	0x66663333
	.long	0x66666633
	.long	0x66666663
	.long	0x66666666

	.long	0x15543666
	.long	0x55543666
	.long	0x55543666
	.long	0x22223666
	.long	0x33336666
	.long	0x33666666
	.long	0x36666666
	.long	0x66666666
tiles_end:

rom_end:
