#!/bin/busybox sh
# /init of the VM test's initramfs: brings up the appliance's devices and runs
# the shipped program twice on the first virtual terminal, reporting to the
# kernel console (the second serial port) with lines that begin "VMTEST ".
# Component: VM test (driven by tests/vm/run_vm_test.sh).
#
#   run 1: the kernel command line as booted (its "kwo.genesis=" included);
#          the host drives it with keys and ends it through the menu.
#   run 2: the same command line without "kwo.genesis=" and no argument, so
#          it starts in the menu, with /games/lantern.bin gone; ended by
#          SIGTERM when the host writes a line on the third serial port.
#   run 3: korvane_vm_testmachine (the same front end playing the test-only
#          machine) started on "quarry"; driven by keys, ended with F12.
# After each run the terminal state is compared with the one found at boot.

/bin/busybox mkdir -p /bin /sbin /usr/bin /usr/sbin /proc /sys /dev /tmp
/bin/busybox --install -s
export PATH=/bin:/sbin:/usr/bin:/usr/sbin

mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
exec </dev/console >/dev/console 2>&1

say() { echo "VMTEST $*"; }

# Waits up to 30 s for a device node.
wait_node() {
	n=0
	while [ ! -e "$1" ]; do
		n=$((n + 1))
		if [ $n -gt 150 ]; then
			say "missing $1"
			return 1
		fi
		usleep 200000
	done
}

for m in bochs snd-intel8x0 snd-pcm-oss snd-mixer-oss; do
	modprobe "$m" || say "modprobe $m failed"
done
devices=ready
for node in /dev/fb0 /dev/dsp /dev/mixer /dev/tty1 /dev/ttyS0 /dev/ttyS2; do
	wait_node "$node" || devices=missing
done
say "devices $devices"

chvt 1
stty -F /dev/ttyS2 -echo 2>/dev/null
before=$(korvane_vm_probe /dev/tty1)
say "console before: $before"

check_console() {
	after=$(korvane_vm_probe /dev/tty1)
	if [ "$after" = "$before" ]; then
		say "$1 console restored"
	else
		say "$1 console changed: $after"
	fi
}

say "run1 start"
setsid -c korvane </dev/tty1 >/dev/tty1 2>&1
say "run1 exit=$?"
check_console run1

rm -f /games/lantern.bin
sed 's/kwo\.genesis=[^ ]*//' /proc/cmdline >/tmp/cmdline
mount --bind /tmp/cmdline /proc/cmdline || say "cannot replace /proc/cmdline"
say "run2 start"
setsid -c korvane </dev/tty1 >/dev/tty1 2>&1 &
pid=$!
read -r -t 600 request </dev/ttyS2
say "run2 request=$request"
kill -TERM "$pid"
wait "$pid"
say "run2 exit=$?"
check_console run2

say "run3 start"
setsid -c korvane_vm_testmachine quarry </dev/tty1 >/dev/tty1 2>&1
say "run3 exit=$?"
check_console run3

say "done"
sync
poweroff -f
