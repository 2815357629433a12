#!/bin/bash
# The real-kernel test tier, on the host: builds the modules with Kbuild
# (vintaro with its guest table), puts them, the static test programs and
# guest.sh into a 9p share, boots the distribution kernel once under
# qemu-system-x86_64 and fails on a missing or failed result, a kernel
# oops, panic or warning, or the time-out.  The console log is kept in the
# work folder.  Nothing is loaded into this machine's kernel.
# With VARDA_TIER_ARCH=arm64, the board's shape: the modules cross-built
# against the arm64 headers, vintaro reading the device tree, and the arm64
# kernel booted under qemu-system-aarch64 with 32-bit ARM user space and
# the board's registers preset in guest RAM (arm64_board.sh).
#   run_tier.sh <source dir> <work dir> <static program>...
# Environment:
#   VARDA_TIER_ARCH    amd64 (default) or arm64
#   VARDA_TIER_MORVAT  a fixture module to load in morvat's place, and its
#                      parameters ("fault=wrong"), for the harness's own test
#   VARDA_TIER_BARE    arm64 only, set: no RAM behind the registers that
#                      morvat reads at load (the harness's own test)
#   VARDA_TIER_BUILD_ONLY set: build the modules into <work dir>/kbuild, no boot
#   VARDA_TIER_KBUILD  modules built so before, instead of building them
#   VARDA_TIER_TIMEOUT seconds for the boot (default 480: ticora's load
#                      over a window that never maps tries for a minute)
#   VARDA_TIER_NO_KVM  set: TCG even where KVM works (as on CI machines)
set -uo pipefail
src=$1
work=$2
shift 2
here=$src/tests/kernel/guest
t0=$(date +%s.%N)

fail() {
	echo "TIER FAIL: $*" >&2
	exit 1
}

arch=${VARDA_TIER_ARCH:-amd64}
kdir=$(bash "$src/scripts/guest-kernel.sh" dir "$arch") || fail "no guest kernel"
initrd=$kdir/$(bash "$src/scripts/guest-kernel.sh" initramfs "$arch")

rm -rf "$work"
share=$work/share
mkdir -p "$share/modules" "$share/bin" "$share/out"

extra=
[ -n "${VARDA_TIER_MORVAT:-}" ] && extra=tests/kernel/guest/fixture
if [ "$arch" = arm64 ]; then
	# vintaro reads the device tree; make takes these from the environment
	kbuild_env=(CROSS_COMPILE=aarch64-linux-gnu- VARDA_KBUILD_ARGS=
		VARDA_KERNEL_HEADERS="$(ls -d "$kdir"/headers/usr/src/linux-headers-*-arm64)")
else
	kbuild_env=(VARDA_KBUILD_ARGS=VINTARO_GUEST_TABLE=y)
fi
kbuild=${VARDA_TIER_KBUILD:-$work/kbuild}
# ticora once more for the board whose start thread starts the DSP application
kbuild_env+=(VARDA_KBUILD_TICORA_START_THREAD="$kbuild/ticora_start_thread.ko")
if [ -z "${VARDA_TIER_KBUILD:-}" ] && ! env "${kbuild_env[@]}" VARDA_KBUILD_EXTRA=$extra \
	sh "$src/tests/kernel/kbuild_check.sh" "$src" "$kbuild" > "$work/kbuild.log" 2>&1; then
	cat "$work/kbuild.log"
	fail "the modules did not build"
fi
[ -n "${VARDA_TIER_BUILD_ONLY:-}" ] && exit 0
find "$kbuild" -name '*.ko' -exec cp {} "$share/modules/" \;
for p in "$@"; do
	cp "$p" "$share/bin/" || fail "no test program $p"
done
install -m 0755 "$here/guest.sh" "$share/guest.sh"
: > "$share/tier.conf"
# the arm64 kernel has no MTD simulators: their suite stays on x86_64
# (nor the CFI chip drivers; modprobe passes over morvat's soft dependency)
if [ "$arch" = arm64 ]; then
	. "$here/arm64_board.sh"
	printf 'SUITES="morvat ticora"\nCFI_DRIVER=\nBOARD_TYPE=%s\n' "$arm64_board_type" >> "$share/tier.conf"
fi
if [ -n "${VARDA_TIER_MORVAT:-}" ]; then
	read -r ko args <<< "$VARDA_TIER_MORVAT"
	printf 'MORVAT_KO=%s\nMORVAT_ARGS="%s"\nSUITES=morvat\nBOARD_TYPE=\n' "$ko" "$args" >> "$share/tier.conf"
fi
t1=$(date +%s.%N)
console=$work/console.log

# KVM when it can be used, else TCG.  An openable /dev/kvm is not enough:
# nested under another hypervisor the guest may hang before its firmware
# prints a line, so the firmware's banner must show within a few seconds.
kvm_works() {
	[ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
	local probe=$work/kvm-probe.log
	timeout 5 qemu-system-x86_64 -accel kvm -nodefaults -vga none -display none \
		-no-reboot -m 16 -serial "file:$probe" < /dev/null > /dev/null 2>&1 &
	local pid=$! i
	for i in $(seq 50); do
		if grep -q SeaBIOS "$probe" 2>/dev/null; then
			kill "$pid" 2>/dev/null
			wait "$pid"
			return 0
		fi
		sleep 0.1
	done
	wait "$pid"
	return 1
}

# memmap= reserves the RAM that vintaro's guest table puts the board's
# windows in (vintaro_guest.h).  Past 3.5 GiB qemu puts RAM from 4 GiB on,
# inside the window of morvat's 64-bit physical commands, which must
# refuse it.
boot_amd64() {
	timeout "${VARDA_TIER_TIMEOUT:-480}" qemu-system-x86_64 \
		-accel "$accel" -nodefaults -vga none -display none -no-reboot \
		-m 3840 -smp 1 -serial "file:$console" \
		-kernel "$kdir/vmlinuz" -initrd "$initrd" \
		-append 'console=ttyS0 panic=-1 oops=panic memmap=16M$0x70000000' \
		-virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" \
		< /dev/null
}

accel=tcg
if [ "$arch" = amd64 ] && [ -z "${VARDA_TIER_NO_KVM:-}" ] && kvm_works; then
	accel=kvm
fi
"boot_$arch"
qrc=$?
t2=$(date +%s.%N)
awk -v a="$t0" -v b="$t1" -v c="$t2" -v m="$arch, $accel" 'BEGIN {
	printf "tier: build %.1f s, boot and suites %.1f s (%s), total %.1f s\n", b - a, c - b, m, c - a }'

grep '^GUEST: ' "$console" || true
# qemu's status says nothing of the guest (0 after a panic) but the time-out
[ "$qrc" = 124 ] && fail "time-out; console log: $console"
if grep -nE 'Oops|BUG:|Kernel panic|WARNING:|cut here|general protection|Call Trace|Internal error|Unable to handle kernel|ioremap on RAM' "$console"; then
	fail "the kernel oopsed or warned; console log: $console"
fi
[ -f "$share/out/result" ] || fail "no result from the guest; console log: $console"
for f in "$share"/out/*.log; do
	if grep -q FAIL "$share/out/steps" && grep -q "^FAIL $(basename "$f" .log)$" "$share/out/steps"; then
		echo "--- $(basename "$f")"
		cat "$f"
	fi
done
grep -qx 'TIER PASS' "$share/out/result" || fail "$(grep -c '^FAIL' "$share/out/steps") step(s) failed"
echo "TIER PASS"
