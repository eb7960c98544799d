| Quarry Path, one of the appliance's two games: a miner walks the quarry
| floor with the arrows (eight ways) and collects the gems lying about; each
| gem scores 10 and another turns up elsewhere. A round lasts 60 seconds;
| then Start (or a few seconds) begins the next. Component: the appliance's
| games.
|
| Picture: plane A holds the bar with the score and the time (row 1) and the
| rock walls; plane B the quarry floor, drifting sideways; sprite 0 is the
| miner (two walking frames, turned to face the way he goes), sprites 1-4
| the gems, which sparkle through colour 15.
| Sound: a gem rings on the FM chip (659 Hz, then 988 Hz) and sparkles on the
| PSG (2111 Hz) after it; steps scrape on the PSG noise, the last seconds
| beep on the PSG and the end of the round falls on FM.
| Work RAM, fixed for the tests: 0xFF0000.w score, 0xFF0002.w seconds left,
| 0xFF0004.w miner x, 0xFF0006.w miner y, 0xFF0020 4 x (gem x.w, gem y.w).

	.include "megadrive.inc"

	.equ	SCORE,		0xFF0000
	.equ	TIME,		0xFF0002
	.equ	FIG_X,		0xFF0004
	.equ	FIG_Y,		0xFF0006
	.equ	STATE,		0xFF0008	| STATE_PLAY or STATE_OVER
	.equ	TIMER,		0xFF000A	| frames to the next second, or of the pause
	.equ	FACING,		0xFF000C	| 0 right, 0x0800 (the flip bit) left
	.equ	WALK,		0xFF000E	| frames walked
	.equ	DUST_X,		0xFF0010	| plane B scroll
	.equ	GEMS,		0xFF0020

	.equ	STATE_PLAY,	0
	.equ	STATE_OVER,	1

	.equ	GEM_COUNT,	4
	.equ	ROUND_SECONDS,	60
	.equ	FIG_SPEED,	2
| The miner's box is 16 x 16, a gem's 8 x 8, both inside the walls.
	.equ	FIG_MIN_X,	8
	.equ	FIG_MAX_X,	296
	.equ	FIG_MIN_Y,	24
	.equ	FIG_MAX_Y,	200
	.equ	FIG_START_X,	40
	.equ	FIG_START_Y,	112

| Tiles.
	.equ	T_ROCK,		1
	.equ	T_FLOOR,	2		| 3 tiles: pebble, grit, crack
	.equ	T_GEM,		5		| 4 tiles, one colour each
	.equ	T_FIG,		9		| 2 frames of 2 x 2 tiles, column by column

	.equ	BAR,		FONT_TILE + ' ' + CELL_HIGH

	cartridge "QUARRY PATH", "00000003"
	.include "runtime.inc"

game_start:
	lea	tiles(pc), a0
	moveq	#1, d0
	moveq	#(tiles_end - tiles) / 32, d1
	bsr	load_tiles
	bsr	draw_walls
	bsr	draw_floor
	lea	text_title(pc), a0
	move.w	#64 + 14, d0
	bsr	print
	lea	text_score(pc), a0
	move.w	#64 + 1, d0
	bsr	print
	lea	text_time(pc), a0
	move.w	#64 + 32, d0
	bsr	print
	bsr	new_round
	bsr	draw_frame
	bsr	display_on

main_loop:
	bsr	wait_frame
	bsr	draw_frame
	bsr	read_pad
	bsr	sfx_update
	moveq	#1, d1				| the gems' places depend on the timing
	bsr	random_below
	tst.w	STATE
	bne.s	1f
	bsr	walk
	bsr	collect
	bsr	count_time
	bra.s	main_loop
1:	bsr	round_over
	bra.s	main_loop

new_round:
	clr.w	SCORE
	move.w	#ROUND_SECONDS, TIME
	move.w	#60, TIMER
	move.w	#STATE_PLAY, STATE
	move.w	#FIG_START_X, FIG_X
	move.w	#FIG_START_Y, FIG_Y
	clr.w	FACING
	lea	first_gems(pc), a0
	lea	GEMS, a1
	moveq	#GEM_COUNT - 1, d0
1:	move.l	(a0)+, (a1)+
	dbra	d0, 1b
	move.w	#12 * 64 + 1, d0		| the end-of-round lines back to floor
	moveq	#38, d1
	moveq	#0, d2
	bsr	fill_cells
	move.w	#14 * 64 + 1, d0
	moveq	#38, d1
	moveq	#0, d2
	bra	fill_cells

| Where the gems lie at the start: the first one straight ahead of the miner.
first_gems:
	.word	96, 116
	.word	232, 48
	.word	264, 176
	.word	136, 184

| ---------------------------------------------------------------------------
| One frame of play

walk:
	move.w	FIG_X, d0
	move.w	FIG_Y, d1
	move.b	PAD_HELD, d2
	moveq	#0, d3				| moved
	btst	#PAD_LEFT, d2
	beq.s	1f
	subq.w	#FIG_SPEED, d0
	move.w	#0x0800, FACING
	moveq	#1, d3
1:	btst	#PAD_RIGHT, d2
	beq.s	2f
	addq.w	#FIG_SPEED, d0
	clr.w	FACING
	moveq	#1, d3
2:	btst	#PAD_UP, d2
	beq.s	3f
	subq.w	#FIG_SPEED, d1
	moveq	#1, d3
3:	btst	#PAD_DOWN, d2
	beq.s	4f
	addq.w	#FIG_SPEED, d1
	moveq	#1, d3
4:	cmpi.w	#FIG_MIN_X, d0
	bge.s	5f
	move.w	#FIG_MIN_X, d0
5:	cmpi.w	#FIG_MAX_X, d0
	ble.s	6f
	move.w	#FIG_MAX_X, d0
6:	cmpi.w	#FIG_MIN_Y, d1
	bge.s	7f
	move.w	#FIG_MIN_Y, d1
7:	cmpi.w	#FIG_MAX_Y, d1
	ble.s	8f
	move.w	#FIG_MAX_Y, d1
8:	move.w	d0, FIG_X
	move.w	d1, FIG_Y
	tst.w	d3
	beq.s	9f
	addq.w	#1, WALK
	move.w	WALK, d0
	andi.w	#15, d0
	cmpi.w	#1, d0
	bne.s	9f
	lea	sfx_step(pc), a0
	moveq	#SFX_NOISE, d0
	bra	sfx_play
9:	rts

| A gem whose box meets the miner's (inset by 2 pixels) is collected.
collect:
	lea	GEMS, a2
	moveq	#GEM_COUNT - 1, d7
1:	move.w	(a2), d2
	sub.w	FIG_X, d2
	addq.w	#5, d2
	cmpi.w	#19, d2
	bcc.s	2f
	move.w	2(a2), d2
	sub.w	FIG_Y, d2
	addq.w	#5, d2
	cmpi.w	#19, d2
	bcc.s	2f
	addi.w	#10, SCORE
	bsr	place_gem
	lea	sfx_gem(pc), a0
	moveq	#SFX_FM1, d0
	bsr	sfx_play
	lea	sfx_sparkle(pc), a0
	moveq	#SFX_TONE0, d0
	bsr	sfx_play
2:	addq.w	#4, a2
	dbra	d7, 1b
	rts

| The gem at a2 turns up at a random place on the floor, away from the miner.
place_gem:
	moveq	#8, d6				| tries
1:	move.w	#FIG_MAX_X + 16 - 8 - FIG_MIN_X, d1
	bsr	random_below
	addq.w	#FIG_MIN_X, d0
	move.w	d0, (a2)
	move.w	#FIG_MAX_Y + 16 - 8 - FIG_MIN_Y, d1
	bsr	random_below
	addi.w	#FIG_MIN_Y, d0
	move.w	d0, 2(a2)
	move.w	(a2), d2
	sub.w	FIG_X, d2
	addi.w	#28, d2
	cmpi.w	#64, d2
	bcc.s	2f
	move.w	2(a2), d2
	sub.w	FIG_Y, d2
	addi.w	#28, d2
	cmpi.w	#64, d2
	bcc.s	2f
	subq.w	#1, d6
	bne.s	1b
2:	rts

count_time:
	subq.w	#1, TIMER
	bne.s	2f
	move.w	#60, TIMER
	subq.w	#1, TIME
	beq.s	3f
	cmpi.w	#5, TIME
	bhi.s	2f
	lea	sfx_beep(pc), a0
	moveq	#SFX_TONE1, d0
	bra	sfx_play
2:	rts
3:	move.w	#STATE_OVER, STATE
	move.w	#300, TIMER
	lea	text_over(pc), a0
	move.w	#12 * 64 + 16, d0
	bsr	print
	lea	text_start(pc), a0
	move.w	#14 * 64 + 14, d0
	bsr	print
	lea	sfx_over(pc), a0
	moveq	#SFX_FM2, d0
	bra	sfx_play

round_over:
	btst	#PAD_START, PAD_NEW
	bne.s	1f
	subq.w	#1, TIMER
	bne.s	2f
1:	bra	new_round
2:	rts

| ---------------------------------------------------------------------------
| Drawing, at the start of the blanking

draw_frame:
	vram_write SPRITES
	lea	VDP_DATA, a0
	move.w	FIG_Y, d0
	addi.w	#128, d0
	move.w	d0, (a0)
	move.w	#0x0501, (a0)			| 2 x 2 cells, next sprite 1
	move.w	WALK, d0			| walking frame: every 8 frames
	andi.w	#8, d0
	lsr.w	#1, d0
	addi.w	#CELL_HIGH + T_FIG, d0
	or.w	FACING, d0
	move.w	d0, (a0)
	move.w	FIG_X, d0
	addi.w	#128, d0
	move.w	d0, (a0)
	lea	GEMS, a1
	moveq	#0, d1				| gem number
1:	move.w	2(a1), d0
	addi.w	#128, d0
	move.w	d0, (a0)
	move.w	d1, d0				| 1 x 1 cell, linked to the next gem
	addq.w	#2, d0
	cmpi.w	#GEM_COUNT + 1, d0
	bne.s	2f
	moveq	#0, d0				| the last sprite
2:	move.w	d0, (a0)
	move.w	d1, d0
	addi.w	#CELL_HIGH + T_GEM, d0
	move.w	d0, (a0)
	move.w	(a1), d0
	addi.w	#128, d0
	move.w	d0, (a0)
	addq.w	#4, a1
	addq.w	#1, d1
	cmpi.w	#GEM_COUNT, d1
	bne.s	1b

	| The floor drifts a pixel every second frame.
	move.l	FRAME_COUNT, d0
	btst	#0, d0
	bne.s	3f
	subq.w	#1, DUST_X
3:	vram_write HSCROLL + 2
	move.w	DUST_X, (a0)

	| The gems sparkle through colour 15.
	move.l	FRAME_COUNT, d0
	lsr.w	#2, d0
	andi.w	#3, d0
	add.w	d0, d0
	cram_write 15 * 2
	move.w	sparkle(pc, d0.w), (a0)

	move.w	#64 + 7, d0
	move.w	SCORE, d1
	moveq	#4, d2
	bsr	print_number
	move.w	#64 + 37, d0
	move.w	TIME, d1
	moveq	#2, d2
	bra	print_number

sparkle:
	.word	0x0EEE, 0x0AEE, 0x0CCC, 0x0EEA

| Plane A: the bar and rock walls around the floor.
draw_walls:
	moveq	#0, d0
	move.w	#2 * 64, d1
	move.w	#BAR, d2
	bsr	fill_cells
	move.w	#2 * 64, d0
	moveq	#40, d1
	moveq	#T_ROCK, d2
	bsr	fill_cells
	move.w	#27 * 64, d0
	moveq	#40, d1
	bsr	fill_cells
	moveq	#3, d4				| row
1:	move.w	d4, d0
	lsl.w	#6, d0
	moveq	#1, d1
	bsr	fill_cells
	move.w	d4, d0
	lsl.w	#6, d0
	addi.w	#39, d0
	moveq	#1, d1
	bsr	fill_cells
	addq.w	#1, d4
	cmpi.w	#27, d4
	bne.s	1b
	rts

| Plane B: pebbles, grit and cracks at random over the whole plane.
draw_floor:
	move.l	#0x40000000 + ((PLANE_B & 0x3FFF) << 16) + (PLANE_B >> 14), VDP_CTRL
	lea	floor_tiles(pc), a2
	move.w	#64 * 32 - 1, d4
1:	moveq	#16, d1
	bsr	random_below
	moveq	#0, d3
	cmpi.w	#floor_tiles_end - floor_tiles, d0
	bcc.s	2f
	move.b	0(a2, d0.w), d3
2:	move.w	d3, VDP_DATA
	dbra	d4, 1b
	rts

floor_tiles:
	.byte	T_FLOOR, T_FLOOR + 1, T_FLOOR + 1, T_FLOOR + 2
floor_tiles_end:
	.even

| ---------------------------------------------------------------------------
| Sound effects

sfx_gem:
	step	0x2656, 0, 6			| 659 Hz
	step	0x2CBF, 0, 10			| 988 Hz
	sfx_end
sfx_sparkle:
	step	53, 15, 16			| silent until the chime has rung
	step	53, 2, 3			| 2111 Hz
	step	42, 4, 3			| 2663 Hz
	step	53, 8, 3
	sfx_end
sfx_step:
	step	0xE6, 8, 2
	step	0xE6, 12, 2
	sfx_end
sfx_beep:
	step	127, 3, 6			| 881 Hz
	sfx_end
sfx_over:
	step	0x2508, 0, 12			| 523 Hz
	step	0x1F89, 0, 12			| 392 Hz
	step	0x1E56, 0, 12			| 330 Hz
	step	0x1D08, 0, 30			| 262 Hz
	sfx_end

text_title:	.asciz	"QUARRY PATH"
text_score:	.asciz	"SCORE"
text_time:	.asciz	"TIME"
text_over:	.asciz	"TIME UP"
text_start:	.asciz	"PRESS START"
	.even

| Palette 0: 0 floor, 1 white, 2-4 rock (4 also the floor's cracks), 5 sand,
| 6 skin, 7 shirt, 8 trousers, 9 helmet, 10 lamp, 11 the bar, 12-14 gems,
| 15 sparkle.
game_palette:
	.word	0x0024, 0x0EEE, 0x088A, 0x0668, 0x0446, 0x0468, 0x068E, 0x0E62
	.word	0x0422, 0x00CE, 0x08EE, 0x0420, 0x002E, 0x02E2, 0x0E82, 0x0EEE
	.rept	48
	.word	0
	.endr

tiles:
	| rock wall
	.long	0x32233222
	.long	0x22332432
	.long	0x24322223
	.long	0x22223322
	.long	0x33222243
	.long	0x22432222
	.long	0x23222332
	.long	0x44233224
	| floor: pebble, grit, crack
	.long	0x00000000
	.long	0x00000000
	.long	0x00055000
	.long	0x00533500
	.long	0x00333300
	.long	0x00033000
	.long	0x00000000
	.long	0x00000000

	.long	0x00000000
	.long	0x00000050
	.long	0x00000530
	.long	0x00000000
	.long	0x00000000
	.long	0x00000000
	.long	0x05000000
	.long	0x00000000

	.long	0x00000000
	.long	0x04000000
	.long	0x00400000
	.long	0x00440000
	.long	0x00004000
	.long	0x00000440
	.long	0x00000004
	.long	0x00000000
	| gems: red, green, blue, yellow
	.long	0x000CC000
	.long	0x00CFCC00
	.long	0x0CFCCCC0
	.long	0xCFCCCCCC
	.long	0xCCCCCCCC
	.long	0x0CCCCCC0
	.long	0x00CCCC00
	.long	0x000CC000

	.long	0x000DD000
	.long	0x00DFDD00
	.long	0x0DFDDDD0
	.long	0xDFDDDDDD
	.long	0xDDDDDDDD
	.long	0x0DDDDDD0
	.long	0x00DDDD00
	.long	0x000DD000

	.long	0x000EE000
	.long	0x00EFEE00
	.long	0x0EFEEEE0
	.long	0xEFEEEEEE
	.long	0xEEEEEEEE
	.long	0x0EEEEEE0
	.long	0x00EEEE00
	.long	0x000EE000

	.long	0x00099000
	.long	0x009F9900
	.long	0x09F99990
	.long	0x9F999999
	.long	0x99999999
	.long	0x09999990
	.long	0x00999900
	.long	0x00099000
	| miner, walking frames A and B
	.long	0x00000999
	.long	0x00009999
	.long	0x00009999
	.long	0x00006666
	.long	0x00006646
	.long	0x00006666
	.long	0x00000666
	.long	0x00077777

	.long	0x00677777
	.long	0x00607777
	.long	0x00007777
	.long	0x00008888
	.long	0x00008880
	.long	0x00008880
	.long	0x00004440
	.long	0x00044440

	.long	0x99000000
	.long	0x999A0000
	.long	0x99990000
	.long	0x66660000
	.long	0x64660000
	.long	0x66660000
	.long	0x66600000
	.long	0x77777000

	.long	0x77777600
	.long	0x77770600
	.long	0x77770000
	.long	0x88880000
	.long	0x08880000
	.long	0x08880000
	.long	0x04440000
	.long	0x04444000

	.long	0x00000999
	.long	0x00009999
	.long	0x00009999
	.long	0x00006666
	.long	0x00006646
	.long	0x00006666
	.long	0x00000666
	.long	0x00077777

	.long	0x00677777
	.long	0x00607777
	.long	0x00007777
	.long	0x00008888
	.long	0x00088800
	.long	0x00888000
	.long	0x00444000
	.long	0x04444000

	.long	0x99000000
	.long	0x999A0000
	.long	0x99990000
	.long	0x66660000
	.long	0x64660000
	.long	0x66660000
	.long	0x66600000
	.long	0x77777000

	.long	0x77777600
	.long	0x77770600
	.long	0x77770000
	.long	0x88880000
	.long	0x00888000
	.long	0x00088800
	.long	0x00044400
	.long	0x00044440
tiles_end:

rom_end:
