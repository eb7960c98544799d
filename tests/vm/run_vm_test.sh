#!/usr/bin/env bash
# The appliance end to end: boots the shipped static program `korvane` in a
# qemu virtual machine (Debian's kernel, a busybox initramfs, real framebuffer,
# OSS audio, virtual-terminal keyboard, serial status lines) and checks it as
# the supervising host would. Component: VM test (CTest label "vm").
#
#   run_vm_test.sh --program KORVANE --probe KORVANE_VM_PROBE --work DIR
#                  [--headless KORVANE_HEADLESS] [--keep]
#
# DIR holds the kernel cache and the runs; nothing is written to the source
# tree. Every wait is bounded and qemu is killed on any exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program= probe= headless= work= keep=0
while [ $# -gt 0 ]; do
	case $1 in
	--program)  program=$2; shift 2 ;;
	--probe)    probe=$2; shift 2 ;;
	--headless) headless=$2; shift 2 ;;
	--work)     work=$2; shift 2 ;;
	--keep)     keep=1; shift ;;
	*) echo "usage: $0 --program FILE --probe FILE --work DIR [--headless FILE] [--keep]" >&2; exit 2 ;;
	esac
done
[ -x "$program" ] && [ -x "$probe" ] && [ -n "$work" ] || {
	echo "run_vm_test: --program, --probe and --work are required" >&2; exit 2; }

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
		apt-get update -qq
		apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
	fi
}

# Debian's current kernel package, unpacked once into DIR/kernel/<package>
# with a module index (the package ships none). Sets kernel_image and
# kernel_modules (the lib/modules/<version> folder).
fetch_kernel() {
	local cache=$work/kernel pkg tree
	mkdir -p "$cache"
	pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
	      sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1) || true
	if [ -z "$pkg" ]; then
		apt-get update -qq
		pkg=$(apt-cache depends linux-image-amd64 |
		      sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1)
	fi
	[ -n "$pkg" ] || fail "no kernel package found behind linux-image-amd64"
	tree=$cache/$pkg
	if [ ! -f "$tree/.ready" ]; then
		log "fetching $pkg"
		rm -rf "$tree" "$cache/download"
		mkdir -p "$tree" "$cache/download"
		(cd "$cache/download" && apt-get download "$pkg" >/dev/null 2>&1) ||
			fail "apt-get download $pkg failed"
		dpkg-deb -x "$cache"/download/"$pkg"_*.deb "$tree"
		rm -rf "$cache/download"
		local version
		version=$(ls "$tree/lib/modules")
		depmod -b "$tree" "$version"
		touch "$tree/.ready"
	fi
	kernel_version=$(ls "$tree/lib/modules")
	kernel_image=$tree/boot/vmlinuz-$kernel_version
	kernel_tree=$tree
	kernel_modules=$tree/lib/modules/$kernel_version
	[ -f "$kernel_image" ] || fail "no kernel image in $tree"
}

# ---------------------------------------------------------------------------
# Game files

# The appliance's /games folder. Until a machine plays the team's demo
# program, it holds what must fail: a broken lantern.bin (not an image of
# any machine), no quarry.bin, and a cartridge.bin with a Mega Drive header
# whose fate the headless host predicts (see predict_load).
make_games() {
	local games=$1
	mkdir -p "$games"
	printf 'not a game image\n' >"$games/lantern.bin"
	python3 - "$games/cartridge.bin" <<'EOF'
import sys
rom = bytearray(0x20000)
rom[0:8] = bytes([0x00, 0xFF, 0xFE, 0x00, 0x00, 0x00, 0x02, 0x00])  # stack, reset at 0x200
rom[0x100:0x110] = b'SEGA MEGA DRIVE '
rom[0x200:0x202] = bytes([0x60, 0xFE])                              # bra.s *: idles
open(sys.argv[1], 'wb').write(rom)
EOF
}

# What the core does with IMAGE, asked of the headless host that loads it
# through the same libretro functions: "ok RATE" or "fail MESSAGE" (without
# the headless host: "unknown").
predict_load() {
	local image=$1 out rc=0
	if [ -z "$headless" ] || [ ! -x "$headless" ]; then
		echo unknown
		return
	fi
	out=$("$headless" -n 1 "$image" 2>&1) || rc=$?
	if [ $rc -eq 0 ]; then
		echo "ok $(sed -n 's/.* audio frames at \([0-9]*\) Hz.*/\1/p' <<<"$out")"
	else
		echo "fail $(sed -n 's/^korvane_headless: loading .* failed: //p' <<<"$out" | head -n 1)"
	fi
}

# ---------------------------------------------------------------------------
# Initramfs

build_initramfs() {
	local stage=$1 out=$2 m
	mkdir -p "$stage"/{bin,usr/bin,lib/modules,games,dev,proc,sys,tmp}
	cp /bin/busybox "$stage/bin/busybox"
	cp "$here/init.sh" "$stage/init"
	chmod 755 "$stage/init"
	cp "$program" "$stage/usr/bin/korvane"
	cp "$probe" "$stage/usr/bin/korvane_vm_probe"
	make_games "$stage/games"
	# Only the modules the devices need, with their dependencies, and an
	# index for busybox modprobe.
	local mods=$stage/lib/modules/$kernel_version
	mkdir -p "$mods"
	for m in $(modprobe -d "$kernel_tree" -S "$kernel_version" \
	           --show-depends -a bochs snd-intel8x0 snd-pcm-oss snd-mixer-oss |
	           awk '$1 == "insmod" { print $2 }'); do
		local rel=${m#"$kernel_modules"/}
		mkdir -p "$mods/$(dirname "$rel")"
		cp "$m" "$mods/$rel"
	done
	cp "$kernel_modules"/modules.builtin* "$mods"/ 2>/dev/null || true
	: >"$mods/modules.order"
	depmod -b "$stage" "$kernel_version"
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
		echo "--- status lines (ttyS0) ---" >&2
		tr -d '\r' <"$run/ttyS0.log" >&2 2>/dev/null
		echo "--- kernel console (ttyS1), last lines ---" >&2
		tr -d '\r' <"$run/console.log" 2>/dev/null | tail -n 40 >&2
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
# Once a game has run, FRAMES lines come at any time and are left out.
skip_frames=0
status_lines() {
	if [ $skip_frames -eq 1 ]; then
		tr -d '\r' <"$run/ttyS0.log" | grep -a '^KWO_GENESIS_' | grep -av '^KWO_GENESIS_FRAMES' || true
	else
		tr -d '\r' <"$run/ttyS0.log" | grep -a '^KWO_GENESIS_' || true
	fi
}

frame_lines() {
	tr -d '\r' <"$run/ttyS0.log" | grep -ac '^KWO_GENESIS_FRAMES' || true
}

# Waits until FILE has at least COUNT lines matching REGEX.
wait_lines() {
	local file=$1 regex=$2 count=$3 limit=$4 what=$5 waited=0
	while [ "$(tr -d '\r' <"$file" | grep -ac -- "$regex" || true)" -lt "$count" ]; do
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
	[ "$(python3 "$here/ppm_check.py" size "$shot")" = "$FB_WIDTH $FB_HEIGHT" ] ||
		fail "$1: screen is $(python3 "$here/ppm_check.py" size "$shot"), expected ${FB_WIDTH}x$FB_HEIGHT"
	python3 "$here/ppm_check.py" text "$shot" "${menu_lines[@]}" >"$run/$1.rows" ||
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
# Checks of a playing game, run when a load succeeds (the menu's supplied
# cartridge entry once a machine plays it). Each gets the game's path and the
# sample rate the headless host reported, and returns with the game running,
# unpaused. They are listed in game_checks and run in that order; the last
# one leaves the game for the menu.
#
# To join them with the team's demo program in /games:
#   - the picture in the centred 4:3 box against the headless host's frame
#     for the same program (a screendump while paused, compared pixel by pixel
#     with the headless host's PNG frames);
#   - the recorded WAV (audio.wav in the run folder) holding the demo's tones
#     at the expected pitch.

game_loaded_lines() {
	local path=$1 rate=$2
	# The device may answer another rate than the core's; the line names the answer.
	log "the core's sample rate: ${rate:-unknown}"
	expect "KWO_GENESIS_AUDIO rate=[1-9][0-9]* channels=2" "KWO_GENESIS_LOADED $(escape_ere "$path")"
	expect "KWO_GENESIS_VIDEO [0-9]+x[0-9]+ FB=${FB_WIDTH}x$FB_HEIGHT UID=0"
	check_status "$path loaded, audio at the answered rate, first frame drawn" prefix
}

game_frames_advance() {
	expect "KWO_GENESIS_FRAMES 60 samples=[1-9][0-9]* peak=[0-9]+"
	check_status "frame count after 60 frames" prefix
	wait_lines "$run/ttyS0.log" '^KWO_GENESIS_FRAMES 120 ' 1 "$STEP_LIMIT" "the FRAMES line of frame 120"
	log "ok: frame counts advance"
	# From here on FRAMES lines come whenever the game runs: they leave the
	# comparison, the one expected above included.
	skip_frames=1
	unset 'expected[-1]'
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

game_checks=(game_loaded_lines game_frames_advance game_pause_reset_start game_back_to_menu)

# ---------------------------------------------------------------------------
# The test

install_tools
mkdir -p "$work"
fetch_kernel
rm -rf "$work"/run.*    # a failed run's folder is kept until the next run
run=$(mktemp -d "$work/run.XXXXXX")
log "kernel $kernel_version, work in $run"

build_initramfs "$run/stage" "$run/initramfs.gz"
cartridge_fate=$(predict_load "$run/stage/games/cartridge.bin")
log "headless host on cartridge.bin: $cartridge_fate"
rm -rf "$run/stage"

# Run 1: "kwo.genesis=" names the broken lantern.bin.
boot kwo.genesis=lantern
wait_lines "$run/console.log" '^VMTEST devices ' 1 "$BOOT_LIMIT" "framebuffer, sound and serial devices"
grep -aq '^VMTEST devices ready' <(tr -d '\r' <"$run/console.log") ||
	fail "the VM lacks devices: $(tr -d '\r' <"$run/console.log" | grep -a '^VMTEST ' | tr '\n' ';')"
wait_lines "$run/ttyS0.log" '^KWO_GENESIS_' 1 "$BOOT_LIMIT" "the first status line"
expect "KWO_GENESIS_READY UID=0"
expect_load_failure
check_status "start with kwo.genesis=lantern naming a broken game: ready, failure, menu"
check_menu_screen menu

key 2
expect_load_failure
check_status "menu choice 2 with quarry.bin missing: failure, menu"

key 3
case $cartridge_fate in
fail\ ?*) expect_load_failure "$(escape_ere "${cartridge_fate#fail }")"
          check_status "menu choice 3 that no machine plays yet: the core's reason, failure, menu" ;;
fail*|unknown)
          expect_load_failure
          check_status "menu choice 3 that no machine plays yet: failure, menu" ;;
ok*)      for check in "${game_checks[@]}"; do
              "$check" /games/cartridge.bin "${cartridge_fate#ok }"
          done ;;
esac

key esc
key p
check_quiet "Esc and P in the menu change nothing"
if [ "${cartridge_fate%% *}" = ok ]; then
	# Hotkeys act in the menu too: F1 resets the game left there, and Enter
	# (Start for the game) goes back to it, drawing on a cleared screen.
	key f1
	expect "KWO_GENESIS_RESET"
	check_status "F1 in the menu resets the loaded game"
	key ret
	expect "KWO_GENESIS_START" "KWO_GENESIS_VIDEO [0-9]+x[0-9]+ FB=${FB_WIDTH}x$FB_HEIGHT UID=0"
	check_status "Enter in the menu continues the game"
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
wait_lines "$run/console.log" '^VMTEST run1 exit=' 1 "$STEP_LIMIT" "the end of run 1"
grep -aq '^VMTEST run1 exit=0' <(tr -d '\r' <"$run/console.log") ||
	fail "run 1 ended with $(tr -d '\r' <"$run/console.log" | grep -a '^VMTEST run1 exit=')"
wait_lines "$run/console.log" '^VMTEST run1 console ' 1 "$STEP_LIMIT" "the console check of run 1"
grep -aq '^VMTEST run1 console restored' <(tr -d '\r' <"$run/console.log") ||
	fail "run 1 left $(tr -d '\r' <"$run/console.log" | grep -a '^VMTEST run1 console ')"
log "ok: run 1 exited with status 0, console, keyboard mode and terminal restored"

# Run 2: no "kwo.genesis=", no argument: the menu; ended by SIGTERM.
wait_lines "$run/ttyS0.log" '^KWO_GENESIS_READY' 2 "$STEP_LIMIT" "the second start"
expect "KWO_GENESIS_READY UID=0" "KWO_GENESIS_MENU"
check_status "start without kwo.genesis: ready, menu"
check_menu_screen menu2
printf 'term\n' >&"$ctl_fd"
expect "KWO_GENESIS_QUIT"
check_status "SIGTERM in the menu: the last status line"
wait_lines "$run/console.log" '^VMTEST run2 console ' 1 "$STEP_LIMIT" "the console check of run 2"
grep -aq '^VMTEST run2 exit=0' <(tr -d '\r' <"$run/console.log") ||
	fail "run 2 ended with $(tr -d '\r' <"$run/console.log" | grep -a '^VMTEST run2 exit=')"
grep -aq '^VMTEST run2 console restored' <(tr -d '\r' <"$run/console.log") ||
	fail "run 2 left $(tr -d '\r' <"$run/console.log" | grep -a '^VMTEST run2 console ')"
log "ok: run 2 exited with status 0, console, keyboard mode and terminal restored"

# The VM powers itself off.
for _ in $(seq $((STEP_LIMIT * 5))); do
	qemu_alive || break
	sleep 0.2
done
qemu_alive && fail "the VM did not power off"
wait "$qemu_pid" || true
qemu_pid=
log "PASS"
