#!/usr/bin/env bash
# The appliance end to end: boots the shipped static program `korvane` in a
# qemu virtual machine (Debian's kernel, a busybox initramfs, real framebuffer,
# OSS audio, virtual-terminal keyboard, serial status lines) and checks it as
# the supervising host would. Component: VM test (CTest label "vm").
#
#   run_vm_test.sh --program KORVANE --test-machine-program KORVANE_VM_TESTMACHINE
#                  --probe KORVANE_VM_PROBE --headless KORVANE_HEADLESS
#                  --cartridge VM_CARTRIDGE.bin --work DIR [--keep]
#
# The VM runs three programs in turn (tests/vm/init.sh): the shipped program
# started by "kwo.genesis=" on a broken game and driven through the menu, the
# shipped program started in the menu and ended by SIGTERM, and the same front
# end over the same devices playing the test-only machine, whose picture and
# sound are held against the headless host's. A game the shipped program can
# play (the Mega Drive test cartridge as quarry.bin, chosen once the headless
# host plays it) goes through the same game checks.
#
# DIR holds the kernel cache and the runs; nothing is written to the source
# tree. Every wait is bounded and qemu is killed on any exit; the folder of a
# failed run is kept (and named) until the next run.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
# apt_get: apt-get waiting for the package manager's lock, as tools/deps.sh does.
source "$here/../../tools/apt_get.sh"
program= test_machine_program= probe= headless= cartridge= work= keep=0
while [ $# -gt 0 ]; do
	case $1 in
	--program)              program=$2; shift 2 ;;
	--test-machine-program) test_machine_program=$2; shift 2 ;;
	--probe)                probe=$2; shift 2 ;;
	--headless)             headless=$2; shift 2 ;;
	--cartridge)            cartridge=$2; shift 2 ;;
	--work)                 work=$2; shift 2 ;;
	--keep)                 keep=1; shift ;;
	*) echo "run_vm_test: unknown argument $1" >&2; exit 2 ;;
	esac
done
for f in "$program" "$test_machine_program" "$probe" "$headless"; do
	[ -x "$f" ] || { echo "run_vm_test: program '$f' missing (usage at the top of $0)" >&2; exit 2; }
done
[ -f "$cartridge" ] && [ -n "$work" ] || {
	echo "run_vm_test: --cartridge and --work are required" >&2; exit 2; }
program=$(realpath "$program") test_machine_program=$(realpath "$test_machine_program")
probe=$(realpath "$probe") headless=$(realpath "$headless") cartridge=$(realpath "$cartridge")

# Bounds, in seconds, generous for software emulation (no KVM here).
BOOT_LIMIT=${KORVANE_VM_BOOT_LIMIT:-120}     # kernel start to the first status line
STEP_LIMIT=${KORVANE_VM_STEP_LIMIT:-60}      # one step: a key's answer, a load, a quit
RUN_LIMIT=${KORVANE_VM_RUN_LIMIT:-480}       # the whole VM; qemu is killed after it
QUIET_TIME=3                                 # how long "no answer" is watched

# The appliance's screen as the bochs DRM driver sets it up.
FB_WIDTH=1280 FB_HEIGHT=800

log() { echo "vm: $*"; }
fail() {
	echo "vm: FAIL: $*" >&2
	exit 1
}

# ---------------------------------------------------------------------------
# Tools and kernel

install_tools() {
	local pkgs=(qemu-system-x86 busybox-static cpio kmod python3) missing=() p
	for p in "${pkgs[@]}"; do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
	done
	if [ ${#missing[@]} -gt 0 ]; then
		log "installing ${missing[*]}"
		export DEBIAN_FRONTEND=noninteractive
		apt_get update -qq
		apt_get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
	fi
}

# The devices' kernel modules (init.sh loads the same); their dependencies
# come along.
VM_MODULES=(bochs snd-intel8x0 snd-pcm-oss snd-mixer-oss)

# Debian's current kernel package, fetched once into DIR/kernel/<package> and
# cut down to the kernel image and the modules the VM loads, under
# lib/modules/<version> with their module index (the package ships none).
# Sets kernel_version, kernel_image and kernel_modules.
fetch_kernel() {
	local cache=$work/kernel pkg tree
	mkdir -p "$cache"
	pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
	      sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1) || true
	if [ -z "$pkg" ]; then
		apt_get update -qq
		pkg=$(apt-cache depends linux-image-amd64 |
		      sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)
	fi
	[ -n "$pkg" ] || fail "no kernel package found behind linux-image-amd64"
	tree=$cache/$pkg
	if [ ! -f "$tree/.ready" ]; then
		log "fetching $pkg"
		local full=$cache/unpacked version m rel
		rm -rf "$tree" "$full" "$cache/download"
		mkdir -p "$tree/boot" "$full" "$cache/download"
		(cd "$cache/download" && apt_get download "$pkg" >/dev/null 2>&1) ||
			fail "apt-get download $pkg failed"
		dpkg-deb -x "$cache"/download/"$pkg"_*.deb "$full"
		rm -rf "$cache/download"
		version=$(ls "$full/lib/modules")
		depmod -b "$full" "$version"
		cp "$full/boot/vmlinuz-$version" "$tree/boot/"
		mkdir -p "$tree/lib/modules/$version"
		for m in $(modprobe -d "$full" -S "$version" --show-depends -a "${VM_MODULES[@]}" |
		           awk '$1 == "insmod" { print $2 }'); do
			rel=${m#"$full"/}
			mkdir -p "$tree/$(dirname "$rel")"
			cp "$m" "$tree/$rel"
		done
		cp "$full/lib/modules/$version"/modules.builtin* "$tree/lib/modules/$version/"
		: >"$tree/lib/modules/$version/modules.order"
		depmod -b "$tree" "$version"
		rm -rf "$full"
		touch "$tree/.ready"
	fi
	kernel_version=$(ls "$tree/lib/modules")
	kernel_image=$tree/boot/vmlinuz-$kernel_version
	kernel_modules=$tree/lib/modules/$kernel_version
	[ -f "$kernel_image" ] || fail "no kernel image in $tree"
}

# ---------------------------------------------------------------------------
# Game files

# The appliance's /games folder: a broken lantern.bin (no machine's image),
# the VM test's Mega Drive cartridge as quarry.bin, and as the supplied
# cartridge.bin a 32X cartridge, which cannot load without the 32X BIOS
# images (never in this folder).
make_games() {
	local games=$1
	mkdir -p "$games"
	printf 'not a game image\n' >"$games/lantern.bin"
	cp "$cartridge" "$games/quarry.bin"
	python3 - "$games/cartridge.bin" <<'PYTHON'
import sys
rom = bytearray(0x20000)
rom[0:8] = bytes([0x00, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x08, 0x00])
rom[0x100:0x110] = b'SEGA 32X        '
rom[0x512:0x512 + 57] = b'MARS Initial & Security Program          Cartridge Version'
open(sys.argv[1], 'wb').write(rom)
PYTHON
}

# What the core makes of IMAGE, a file of the appliance's games folder as
# staged, asked of the headless host, which loads it through the same libretro
# functions with that folder as its system directory, as the front end gives
# /games: "fail REASON" in the appliance's words (the folder said as /games;
# "fail" alone when the core gave none), "ok RATE", or "broken ..." for a
# game that loads but cannot run its first frames. A game that plays leaves
# its reference outputs as NAME.png (its picture after 120 frames) and
# NAME.wav. Further headless options may follow NAME.
reference() {
	local image=$1 name=$2 out rc=0 games=$run/stage/games reason
	shift 2
	# The reason is the core's own line, said just before the host's line
	# (a failed run says the core's lines on standard error, --log or not).
	out=$("$headless" "$@" --system-dir "$games" --log "$run/$name.log" -n 121 \
	      --png "$run/ref_${name}_" --png-every 120 --wav "$run/$name.wav" "$image" 2>&1) || rc=$?
	if [ $rc -ne 0 ] && grep -q '^korvane_headless: loading .* failed' <<<"$out"; then
		reason=$(awk '/^korvane_headless: loading .* failed/ { print prev; exit } { prev = $0 }' <<<"$out")
		reason=${reason//"$games"/\/games}
		echo "fail${reason:+ $reason}"
		return
	fi
	if [ $rc -ne 0 ]; then
		echo "broken: loads, then stops: $(tail -n 2 <<<"$out" | tr '\n' ' ')"
		return
	fi
	local last
	last=$(ls "$run/ref_${name}_"*.png | tail -n 1)
	mv "$last" "$run/$name.png"
	rm -f "$run/ref_${name}_"*.png
	echo "ok $(sed -n 's/.* audio frames at \([0-9]*\) Hz.*/\1/p' <<<"$out")"
}

# ---------------------------------------------------------------------------
# Initramfs

build_initramfs() {
	local stage=$1 out=$2
	mkdir -p "$stage"/{bin,usr/bin,lib/modules,games,dev,proc,sys,tmp}
	cp /bin/busybox "$stage/bin/busybox"
	cp "$here/init.sh" "$stage/init"
	chmod 755 "$stage/init"
	cp "$program" "$stage/usr/bin/korvane"
	cp "$test_machine_program" "$stage/usr/bin/korvane_vm_testmachine"
	cp "$probe" "$stage/usr/bin/korvane_vm_probe"
	make_games "$stage/games"
	# The modules the devices need, with the index busybox modprobe reads.
	mkdir -p "$stage/lib/modules"
	cp -r "$kernel_modules" "$stage/lib/modules/"
	(cd "$stage" && find . | cpio -o -H newc --quiet -R 0:0) | gzip -1 >"$out"
}

# ---------------------------------------------------------------------------
# The virtual machine

qemu_pid= reader_pid= run=
mon_fd= ctl_fd=

cleanup() {
	local status=$?
	set +e
	# qemu_pid is the `timeout` that bounds qemu; qemu's own pid is in its
	# pid file. Both go, politely first.
	if [ -n "$qemu_pid" ] && kill -0 "$qemu_pid" 2>/dev/null; then
		local vm_pid
		vm_pid=$(cat "$run/qemu.pid" 2>/dev/null)
		kill -TERM "$qemu_pid" 2>/dev/null
		for _ in $(seq 50); do
			kill -0 "$qemu_pid" 2>/dev/null || break
			sleep 0.1
		done
		if kill -0 "$qemu_pid" 2>/dev/null; then
			[ -n "$vm_pid" ] && kill -KILL "$vm_pid" 2>/dev/null
			kill -KILL "$qemu_pid" 2>/dev/null
		fi
	fi
	[ -n "$qemu_pid" ] && wait "$qemu_pid" 2>/dev/null
	if [ -n "$reader_pid" ]; then
		kill -TERM "$reader_pid" 2>/dev/null
		wait "$reader_pid" 2>/dev/null
	fi
	[ -n "$mon_fd" ] && exec {mon_fd}>&-
	[ -n "$ctl_fd" ] && exec {ctl_fd}>&-
	if [ $status -ne 0 ] && [ -n "$run" ] && [ -d "$run" ]; then
		if [ -f "$run/ttyS0.log" ]; then
			echo "--- status lines (ttyS0) ---" >&2
			tr -d '\r' <"$run/ttyS0.log" >&2
			echo "--- kernel console (ttyS1), last lines ---" >&2
			tr -d '\r' <"$run/console.log" | tail -n 40 >&2
		fi
		echo "--- kept in $run ---" >&2
	elif [ $keep -eq 0 ] && [ -n "$run" ]; then
		rm -rf "$run"
	fi
	exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

qemu_alive() {
	kill -0 "$qemu_pid" 2>/dev/null
}

# Starts the VM with the kernel command line's extra words "$@".
boot() {
	mkfifo "$run/mon.in" "$run/mon.out" "$run/ctl.in" "$run/ctl.out"
	: >"$run/ttyS0.log"
	: >"$run/console.log"
	# Read-write opens: they neither block nor leave a pipe without a reader.
	exec {mon_fd}<>"$run/mon.in"
	exec {ctl_fd}<>"$run/ctl.in"
	timeout "$RUN_LIMIT" cat 0<>"$run/mon.out" >"$run/monitor.log" &
	reader_pid=$!
	timeout -s KILL "$RUN_LIMIT" qemu-system-x86_64 \
		-machine pc -accel tcg -m 512 -smp 1 -pidfile "$run/qemu.pid" \
		-nodefaults -no-user-config -display none -vga std \
		-kernel "$kernel_image" -initrd "$run/initramfs.gz" \
		-append "console=ttyS1 panic=-1 $*" -no-reboot \
		-serial "file:$run/ttyS0.log" -serial "file:$run/console.log" -serial "pipe:$run/ctl" \
		-chardev "pipe,id=mon,path=$run/mon" -mon chardev=mon,mode=readline \
		-audiodev "wav,id=snd,path=$run/audio.wav" -device AC97,audiodev=snd \
		>"$run/qemu.log" 2>&1 &
	qemu_pid=$!
}

monitor() {
	qemu_alive || fail "qemu has ended (monitor command: $*)"
	printf '%s\n' "$*" >&"$mon_fd"
}

# A key pressed and released on the appliance's keyboard (qemu key names).
key() {
	log "key $1"
	monitor "sendkey $1"
}

# The status lines so far, one a line, without the serial line's CR.
# The lines of a log that qemu has finished writing, without the serial
# line's CR: a last line still being written is left out.
complete_lines() {
	local text
	text=$(tr -d '\r\0' <"$1"; echo .)
	text=${text%.}
	case $text in
	*$'\n'*) printf '%s\n' "${text%$'\n'*}" ;;
	esac
}

# While a game plays, FRAMES lines come at any time, and so do VIDEO lines
# whenever the picture changes size (a machine setting its mode, a reset):
# in_game leaves both out of the comparison; they are checked on their own.
in_game=0
status_lines() {
	if [ $in_game -eq 1 ]; then
		complete_lines "$run/ttyS0.log" | grep -a '^KWO_GENESIS_' |
			grep -avE '^KWO_GENESIS_(FRAMES|VIDEO) ' || true
	else
		complete_lines "$run/ttyS0.log" | grep -a '^KWO_GENESIS_' || true
	fi
}

# How many status lines match REGEX so far.
count_lines() {
	complete_lines "$run/ttyS0.log" | grep -acE -- "$1" || true
}

frame_lines() {
	count_lines '^KWO_GENESIS_FRAMES '
}

# Waits until FILE has at least COUNT lines matching REGEX.
wait_lines() {
	local file=$1 regex=$2 count=$3 limit=$4 what=$5 waited=0
	while [ "$(complete_lines "$file" | grep -acE -- "$regex" || true)" -lt "$count" ]; do
		qemu_alive || fail "qemu ended while waiting for $what"
		[ $waited -lt $((limit * 5)) ] || fail "no $what within $limit s"
		sleep 0.2
		waited=$((waited + 1))
	done
}

# The status lines the front end must have sent by now, in order. Each entry
# is an extended regular expression matched against the whole line; an entry
# that begins with "?" is a line that may be missing.
expected=()
expect() {
	expected+=("$@")
}

# Drops from `expected` the lines that status_lines leaves out in a game.
filter_expected() {
	[ $in_game -eq 1 ] || return 0
	mapfile -t expected < <(printf '%s\n' "${expected[@]}" | grep -vE '^KWO_GENESIS_(FRAMES|VIDEO) ')
}

# Matches the lines sent so far against `expected`: prints "ok" when they
# match exactly (or begin with the expected ones, given "prefix"), "short"
# when they match as far as they go but lines are still to come, otherwise
# the first line that breaks the order.
match_status() {
	local actual i=0 entry optional
	mapfile -t actual < <(status_lines)
	for entry in "${expected[@]}"; do
		optional=0
		if [ "${entry:0:1}" = "?" ]; then
			optional=1
			entry=${entry:1}
		fi
		if [ $i -ge ${#actual[@]} ]; then
			[ $optional -eq 1 ] && continue
			echo short
			return
		fi
		if [[ ${actual[i]} =~ ^${entry}$ ]]; then
			i=$((i + 1))
		elif [ $optional -eq 0 ]; then
			echo "status line $((i + 1)) is '${actual[i]}', expected '$entry'"
			return
		fi
	done
	if [ $i -lt ${#actual[@]} ] && [ "${1:-}" != prefix ]; then
		echo "unexpected status line '${actual[i]}'"
	else
		echo ok
	fi
}

# Waits until the lines sent so far match `expected` completely; with
# "prefix", later lines may follow (the next run may have started already).
check_status() {
	local what=$1 mode=${2:-} waited=0 verdict
	for (( ; ; )); do
		verdict=$(match_status "$mode")
		case $verdict in
		ok) break ;;
		short) ;;
		*) fail "$what: $verdict" ;;
		esac
		qemu_alive || fail "qemu ended while waiting for $what"
		[ $waited -lt $((STEP_LIMIT * 5)) ] || fail "$what: status lines missing after $STEP_LIMIT s"
		sleep 0.2
		waited=$((waited + 1))
	done
	log "ok: $what"
}

# A new run of a program in the VM: what came before it is taken as it was
# sent, up to and including its READY line (the Nth).
expect_sent_through_ready() {
	local line
	expected=()
	while IFS= read -r line; do
		expected+=("$(escape_ere "$line")")
	done < <(status_lines | awk -v n="$1" '{ print } /^KWO_GENESIS_READY/ && ++seen == n { exit }')
}

# Keys that must change nothing: no status line within QUIET_TIME.
check_quiet() {
	local what=$1 before
	before=$(status_lines | wc -l)
	sleep "$QUIET_TIME"
	[ "$(status_lines | wc -l)" -eq "$before" ] ||
		fail "$what: unexpected status line '$(status_lines | tail -n 1)'"
	log "ok: $what"
}

screendump() {
	local file=$run/$1.ppm size waited=0
	rm -f "$file"
	monitor "screendump $file"
	size=$((9 + ${#FB_WIDTH} + ${#FB_HEIGHT} + FB_WIDTH * FB_HEIGHT * 3))
	while [ "$(stat -c %s "$file" 2>/dev/null || echo 0)" -lt "$size" ]; do
		[ $waited -lt $((STEP_LIMIT * 5)) ] || fail "screendump $1 not written"
		qemu_alive || fail "qemu ended during screendump $1"
		sleep 0.2
		waited=$((waited + 1))
	done
	sleep 0.5
	echo "$file"
}

escape_ere() {
	sed 's/[][\.*^$(){}+?|/]/\\&/g' <<<"$1"
}

# A run of a program in the VM ended with status 0 and left the console,
# the keyboard mode and the terminal settings as they were found.
check_run_end() {
	local name=$1
	wait_lines "$run/console.log" "^VMTEST $name console " 1 "$STEP_LIMIT" "the end of $name"
	grep -aq "^VMTEST $name exit=0" <(complete_lines "$run/console.log") ||
		fail "$name ended with $(complete_lines "$run/console.log" | grep -a "^VMTEST $name exit=")"
	grep -aq "^VMTEST $name console restored" <(complete_lines "$run/console.log") ||
		fail "$name left $(complete_lines "$run/console.log" | grep -a "^VMTEST $name console ")"
	log "ok: $name exited with status 0, console, keyboard mode and terminal restored"
}

# ---------------------------------------------------------------------------
# What the supervising host sees

# The menu as the front end writes it (with the supplied cartridge's entry).
menu_lines=(
	""
	"  PELLIMOR / SEGA GENESIS"
	""
	"  1  Lantern Dash     Keep the ball in play"
	"  2  Quarry Path      Collect gems with the arrows"
	"  3  Supplied cartridge"
	""
	"  Enter  Continue last game"
	"  Q      Shut down"
	""
	"  In game"
	"  Arrows       D-pad"
	"  Z / X / C    A / B / C"
	"  A / S / D    X / Y / Z"
	"  Enter        Start"
	"  P            Pause"
	"  F1           Reset"
	"  Esc          Game menu"
	"  F12          Shut down"
	""
)

check_menu_screen() {
	local shot
	shot=$(screendump "$1")
	[ "$(python3 "$here/vm_check.py" size "$shot")" = "$FB_WIDTH $FB_HEIGHT" ] ||
		fail "$1: screen is $(python3 "$here/vm_check.py" size "$shot"), expected ${FB_WIDTH}x$FB_HEIGHT"
	python3 "$here/vm_check.py" text "$shot" "${menu_lines[@]}" >"$run/$1.rows" ||
		fail "$1: the screen does not show the menu: $(grep -v '^row' "$run/$1.rows" | head -n 3)"
	log "ok: $1 shows the menu on a ${FB_WIDTH}x$FB_HEIGHT framebuffer"
}

# A load chosen at the menu or by the start mode that must fail: the core's
# reason (a MESSAGE line matching REASON; without REASON the line may be
# missing, since the core has no reason for an image no machine recognises),
# the failure, the menu again.
expect_load_failure() {
	if [ -n "${1:-}" ]; then
		expect "KWO_GENESIS_MESSAGE $1"
	else
		expect "?KWO_GENESIS_MESSAGE .+"
	fi
	expect "KWO_GENESIS_LOAD_FAILED" "KWO_GENESIS_MENU"
}

# ---------------------------------------------------------------------------
# Checks of a playing game, listed in game_checks and run in that order once
# a load succeeded. They read game_path (the path the front end loaded),
# game_ref (the headless host's reference outputs, NAME of `reference`) and
# game_rate (the core's sample rate), and return with the game running,
# unpaused; the last one leaves the game for the menu. The sound is checked
# after the VM has ended, when qemu has closed its recording (check_tones).
#
# Another game (the team's demo program under an appliance game name) joins
# by being put into make_games, given a `reference` and chosen in run 1 with
# `choose`. game_picture needs a picture that stands still by frame 120; an
# animated one is to be compared while paused, against the headless host's
# frames around that moment.

# The status lines after the last LOADED line, FRAMES and VIDEO included.
lines_since_load() {
	complete_lines "$run/ttyS0.log" | grep -a '^KWO_GENESIS_' |
		awk '/^KWO_GENESIS_LOADED / { n = 0; next } { line[++n] = $0 } END { for (i = 1; i <= n; i++) print line[i] }'
}

# Waits until a status line after the last load matches REGEX.
wait_since_load() {
	local regex=$1 what=$2 waited=0
	until [ "$(lines_since_load | grep -acE -- "$regex" || true)" -gt 0 ]; do
		qemu_alive || fail "qemu ended while waiting for $what"
		[ $waited -lt $((STEP_LIMIT * 5)) ] || fail "no $what within $STEP_LIMIT s"
		sleep 0.2
		waited=$((waited + 1))
	done
}

game_loaded_lines() {
	local size
	size=$(python3 "$here/vm_check.py" size "$run/$game_ref.png" | tr ' ' x)
	# The device may answer another rate than the core's; the line names the answer.
	log "the core's sample rate: $game_rate"
	expect "KWO_GENESIS_AUDIO rate=[1-9][0-9]* channels=2" "KWO_GENESIS_LOADED $(escape_ere "$game_path")"
	check_status "$game_path loaded, audio at the answered rate" prefix
	# Frames of other sizes may come first, while the machine sets its mode.
	wait_since_load "^KWO_GENESIS_VIDEO $size FB=${FB_WIDTH}x$FB_HEIGHT UID=0\$" \
		"frame of $size, the headless host's size"
	local other
	other=$(lines_since_load | grep -avE '^KWO_GENESIS_(VIDEO|FRAMES) ' || true)
	[ -z "$other" ] || fail "unexpected status line after the load: ${other%%$'\n'*}"
	log "ok: frames of $size drawn on the ${FB_WIDTH}x$FB_HEIGHT framebuffer"
	in_game=1
	filter_expected
}

game_frames_advance() {
	wait_since_load '^KWO_GENESIS_FRAMES 60 samples=[1-9][0-9]* peak=[0-9]+$' \
		"FRAMES line of frame 60 with sound"
	wait_since_load '^KWO_GENESIS_FRAMES 120 ' "FRAMES line of frame 120"
	log "ok: frame counts advance, with sound"
}

# The picture in the centred 4:3 box, pixel for pixel the headless host's
# frame as the front end scales it, and black around it.
game_picture() {
	local shot
	shot=$(screendump "$game_ref-screen")
	python3 "$here/vm_check.py" box "$shot" "$run/$game_ref.png" >"$run/$game_ref-screen.txt" ||
		fail "the screen does not show the game's picture: $(head -n 3 "$run/$game_ref-screen.txt" | tr '\n' ';')"
	log "ok: $(tail -n 1 "$run/$game_ref-screen.txt")"
}

# Pause stops the frame count; P again, F1 and Enter answer while playing.
game_pause_reset_start() {
	key p
	expect "KWO_GENESIS_PAUSE 1"
	check_status "P pauses"
	local frames
	sleep 1
	frames=$(frame_lines)
	sleep "$QUIET_TIME"
	[ "$(frame_lines)" -eq "$frames" ] || fail "frames were counted while paused"
	log "ok: no frames counted while paused"
	key p
	expect "KWO_GENESIS_PAUSE 0"
	check_status "P resumes"
	wait_lines "$run/ttyS0.log" '^KWO_GENESIS_FRAMES' $((frames + 1)) "$STEP_LIMIT" "frames after resuming"
	key f1
	expect "KWO_GENESIS_RESET"
	check_status "F1 resets the game"
	key ret
	expect "KWO_GENESIS_START"
	check_status "Enter sends Start"
}

game_back_to_menu() {
	key esc
	expect "KWO_GENESIS_MENU"
	check_status "Esc leaves the game for the menu"
}

game_checks=(game_loaded_lines game_frames_advance game_picture game_pause_reset_start game_back_to_menu)

# Runs the game checks on the game at PATH whose references are NAME.
play_game() {
	game_path=$1 game_ref=$2 game_rate=$3
	in_game=0
	local check
	for check in "${game_checks[@]}"; do
		"$check"
	done
	tones+=("$game_ref")
}

# The recorded sound holds the games' tones at the headless host's pitch.
tones=()
check_tones() {
	local name want got
	got=$(python3 "$here/vm_check.py" pitch "$run/audio.wav")
	for name in "${tones[@]}"; do
		want=$(python3 "$here/vm_check.py" pitch "$run/$name.wav")
		if [ "$want" = none ]; then
			log "no steady tone from $name in the headless host's sound: its pitch is not compared"
			continue
		fi
		[ "$got" != none ] || fail "no steady tone in the sound the VM played"
		awk -v got="$got" -v want="$want" 'BEGIN { exit !(got > want * 0.98 && got < want * 1.02) }' ||
			fail "the VM played a tone of $got Hz, the headless host $want Hz for $name"
		log "ok: the VM played $got Hz, the headless host $want Hz for $name"
	done
}

# ---------------------------------------------------------------------------
# The test

install_tools
mkdir -p "$work"
fetch_kernel
rm -rf "$work"/run.*    # a failed run's folder is kept until the next run
run=$(mktemp -d "$work/run.XXXXXX")
log "kernel $kernel_version, work in $run"

build_initramfs "$run/stage" "$run/initramfs.gz"
quarry_fate=$(reference "$run/stage/games/quarry.bin" quarry)
log "headless host on quarry.bin (the Mega Drive cartridge): $quarry_fate"
cartridge_fate=$(reference "$run/stage/games/cartridge.bin" cartridge)
log "headless host on cartridge.bin (a 32X cartridge): $cartridge_fate"
machine_fate=$(reference "$run/stage/games/quarry.bin" test_machine --test-machine)
[ "${machine_fate%% *}" = ok ] || fail "the headless host cannot play the test machine: $machine_fate"
rm -rf "$run/stage"

# Chooses a game in the menu with KEY and checks what follows: the failure
# the headless host met, or the game checks on a game it played. A game that
# loads but cannot run yet (a machine still being built) is not chosen.
game_loaded=0
choose() {
	local key=$1 path=$2 name=$3 fate=$4
	case $fate in
	broken*)
		log "menu choice $key not made: $path loads but does not run yet (${fate#broken: })"
		return ;;
	esac
	key "$key"
	case $fate in
	fail\ ?*)
		expect_load_failure "$(escape_ere "${fate#fail }")"
		check_status "menu choice $key, $path, no machine plays it: the core's reason, failure, menu" ;;
	fail*)
		expect_load_failure
		check_status "menu choice $key, $path, no machine plays it: failure, menu" ;;
	ok*)
		play_game "$path" "$name" "${fate#ok }"
		game_loaded=1 ;;
	esac
}

# Run 1: "kwo.genesis=" names the broken lantern.bin.
boot kwo.genesis=lantern
wait_lines "$run/console.log" '^VMTEST devices ' 1 "$BOOT_LIMIT" "framebuffer, sound and serial devices"
grep -aq '^VMTEST devices ready' <(complete_lines "$run/console.log") ||
	fail "the VM lacks devices: $(complete_lines "$run/console.log" | grep -a '^VMTEST ' | tr '\n' ';')"
wait_lines "$run/ttyS0.log" '^KWO_GENESIS_' 1 "$BOOT_LIMIT" "the first status line"
expect "KWO_GENESIS_READY UID=0"
expect_load_failure
check_status "start with kwo.genesis=lantern naming a broken game: ready, failure, menu"
check_menu_screen menu

choose 3 /games/cartridge.bin cartridge "$cartridge_fate"
# The Mega Drive cartridge is chosen once the headless host plays it; until
# then its load is the business of the machine being built, not the front end's.
if [ "${quarry_fate%% *}" = ok ]; then
	choose 2 /games/quarry.bin quarry "$quarry_fate"
else
	log "menu choice 2 not made: the headless host does not play quarry.bin yet ($quarry_fate)"
fi

key esc
key p
check_quiet "Esc and P in the menu change nothing"
if [ $game_loaded -eq 1 ]; then
	# Hotkeys act in the menu too: F1 resets the game left there, and Enter
	# (Start for the game) goes back to it, drawing on a cleared screen.
	key f1
	expect "KWO_GENESIS_RESET"
	check_status "F1 in the menu resets the loaded game"
	video_seen=$(count_lines '^KWO_GENESIS_VIDEO ')
	key ret
	expect "KWO_GENESIS_START"
	check_status "Enter in the menu continues the game"
	wait_lines "$run/ttyS0.log" "^KWO_GENESIS_VIDEO [0-9]+x[0-9]+ FB=${FB_WIDTH}x$FB_HEIGHT UID=0\$" \
		$((video_seen + 1)) "$STEP_LIMIT" "a VIDEO line for the screen cleared after the menu"
	log "ok: the first frame after the menu clears the screen (VIDEO line)"
	key esc
	expect "KWO_GENESIS_MENU"
	check_status "Esc leaves the game for the menu again"
else
	key f1
	key ret
	check_quiet "F1 and Enter in the menu with no game loaded change nothing"
fi

key q
expect "KWO_GENESIS_QUIT"
check_status "Q in the menu: the last status line" prefix
check_run_end run1

# Run 2: no "kwo.genesis=", no argument: the menu; ended by SIGTERM.
wait_lines "$run/ttyS0.log" '^KWO_GENESIS_READY' 2 "$STEP_LIMIT" "the second start"
in_game=0
expect_sent_through_ready 2
expect "KWO_GENESIS_MENU"
check_status "start without kwo.genesis: ready, menu"
check_menu_screen menu2
# /init took lantern.bin away before this run.
key 1
expect_load_failure
check_status "menu choice 1 with lantern.bin missing: failure, menu"
printf 'term\n' >&"$ctl_fd"
expect "KWO_GENESIS_QUIT"
check_status "SIGTERM in the menu: the last status line" prefix
check_run_end run2

# Run 3: the front end playing the test machine.
wait_lines "$run/ttyS0.log" '^KWO_GENESIS_READY' 3 "$STEP_LIMIT" "the third start"
in_game=0
expect_sent_through_ready 3
play_game /games/quarry.bin test_machine "${machine_fate#ok }"
key f12
expect "KWO_GENESIS_QUIT"
check_status "F12 in the menu: the last status line"
check_run_end run3

# The VM powers itself off; then qemu's recording is complete.
for _ in $(seq $((STEP_LIMIT * 5))); do
	qemu_alive || break
	sleep 0.2
done
qemu_alive && fail "the VM did not power off"
wait "$qemu_pid" || true
qemu_pid=
check_tones
log "PASS"
