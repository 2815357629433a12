#!/bin/sh
# The test tier inside the guest (busybox sh), started by /init from the
# host's share at /mnt.  Each suite loads its modules in order, runs its
# static test programs and unloads; every step's outcome goes to
# /mnt/out/steps, its output to /mnt/out/<step>.log, and the last line of
# /mnt/out/result is "TIER PASS" or "TIER FAIL".  A new module joins as one
# more suite function and its name in SUITES (the host's tier.conf names
# the suites of a guest whose kernel lacks what the others need).
S=/mnt
OUT=$S/out
BIN=$S/bin
MOD=$S/modules
mkdir -p "$OUT"
: > "$OUT/steps"
failed=0

# Settings the host may give (tier.conf): which file is morvat, its
# parameters, the suites to run, the flash chip driver, the preset board.
MORVAT_KO=morvat.ko
MORVAT_ARGS=
SUITES="morvat storage ticora"
# the flash chip driver that morvat's load order names, where the kernel has it
CFI_DRIVER=cfi_cmdset_0002
# the board id that the host preset in the guest's registers, if it did
BOARD_TYPE=
# ticora over its outside modules, in its soft dependency's order, on the
# board they are given: board type 0x0713, the clock chip on PCI with its
# BAR in the reserved RAM (past vintaro's windows, vintaro_guest.h), the
# second-generation parameters present; board_reset_mode unset: hard mode.
TICORA_DEPS="ferrox calvane kbrakset drumlin"
TICORA_BOARD_TYPE=0x0713
TICORA_BAR=0x70800000
TICORA_BAR_SIZE=0x800000
TICORA_TEMPERATURE=37
# boards given apart: a BAR at the very top of the address space, which
# wraps, so that every mapping of it fails (without the kernel's warning
# of a bad address), and a BAR in the reserved RAM that starts half a page
# into its page
TICORA_BAR_NEVER_MAPS=0xFFFFFFFFFFFFFF00
TICORA_BAR_UNALIGNED=0x70800800
TICORA_BAR_UNALIGNED_SIZE=0x400000
TICORA_LOG=/opt/zedi8/var/log/pdt_clk_ko.log
[ -f "$S/tier.conf" ] && . "$S/tier.conf"

note() {
	echo "$1 $2" >> "$OUT/steps"
	echo "GUEST: $1 $2"
}

# step NAME COMMAND...: runs the command, its output kept in NAME.log.
step() {
	name=$1
	shift
	if "$@" > "$OUT/$name.log" 2>&1; then
		note ok "$name"
		return 0
	fi
	note FAIL "$name"
	failed=1
	return 1
}

# gtest NAME PROGRAM FILTER: a static test program's cases; the cases it
# could not run (a register the guest's hardware claims) are reported.
gtest() {
	step "$1" "$BIN/$2" --gtest_filter="$3" --gtest_color=no
	rc=$?
	grep -E '^skipped: |^\[  SKIPPED \] [A-Za-z]' "$OUT/$1.log" | sed "s/^/GUEST: $1 /"
	return $rc
}

absent() { [ ! -e "$1" ]; }

# rmmod_last_first SUFFIX MODULE...: unloads them in reverse order, each a
# step named rmmod_MODULE followed by the suffix
rmmod_last_first() {
	suffix=$1
	shift
	reverse=
	for m in "$@"; do
		reverse="$m $reverse"
	done
	for m in $reverse; do
		step "rmmod_$m$suffix" rmmod "$m" || return
	done
}

# The outside modules morvat needs, in its soft dependency's order.
MORVAT_DEPS="quopra sattoq tirvok serdes-vexo ulmero vintaro kbrakset kessle"

load_morvat() {
	insmod "$MOD/$MORVAT_KO" $MORVAT_ARGS && [ -c /dev/morvat ] && [ -c /dev/board_reg ] && [ -d /proc/bsp ]
}

# morvat found the preset board at load, and its lists loaded
board_found() {
	dmesg | grep -E 'board type|init failed'
	dmesg | grep -q "board type:$BOARD_TYPE " && ! dmesg | grep -q 'init failed'
}

unload_morvat() {
	rmmod "${MORVAT_KO%.ko}" && absent /dev/morvat && absent /dev/board_reg && absent /proc/bsp
}

suite_morvat() {
	# nothing that morvat reads at load may be claimed by the guest's hardware
	gtest morvat_load_addresses morvat_guest_test 'LoadAddresses.*' || return
	for m in $MORVAT_DEPS; do
		step "insmod_$m" insmod "$MOD/$m.ko" || return
	done
	if [ -n "$CFI_DRIVER" ]; then
		step "modprobe_$CFI_DRIVER" modprobe "$CFI_DRIVER" || return
	fi
	step morvat_load load_morvat || return
	if [ -n "$BOARD_TYPE" ]; then
		step morvat_board_found board_found
	fi
	# the record of the cases that every guest answers alike
	export MORVAT_RECORD=$OUT/morvat.record
	gtest morvat_ioctl morvat_guest_test 'MorvatGuest.*'
	unset MORVAT_RECORD
	step morvat_unload unload_morvat || return
	# a second load and unload: exit left nothing behind
	step morvat_reload load_morvat || return
	gtest morvat_ioctl_again morvat_guest_test 'MorvatGuest.FlashListOnBoardReg:MorvatGuest.RegisterCommands*'
	step morvat_unload_again unload_morvat || return
	rmmod_last_first "" $MORVAT_DEPS
}

# The kernel's own MTD simulators, with the geometry and deterministic
# faults that the host's simulated MTD repeats (storage_scenario.h): a
# small-page chip (512-byte pages, 16 KiB blocks, 16 OOB bytes) whose
# partition 0 has 16 blocks, blocks 3 and 5 bad, block 9 failing every
# erase and page 224 (block 7, page 0) every program; then 256 KiB of
# mtdram in 16 KiB blocks.
NANDSIM_ARGS="first_id_byte=0x98 second_id_byte=0x73 parts=16 badblocks=3,5 weakblocks=9:0 weakpages=224:0"
MTDRAM_ARGS="total_size=256 erase_size=16"

mtd_devices() {
	cat /proc/mtd
	grep -q '^mtd0: 00040000 00004000 "NAND simulator partition 0"' /proc/mtd &&
		grep -q '^mtd2: 00040000 00004000 "mtdram test device"' /proc/mtd
}

suite_storage() {
	step modprobe_nandsim modprobe nandsim $NANDSIM_ARGS || return
	step modprobe_mtdram modprobe mtdram $MTDRAM_ARGS || return
	step mtd_devices mtd_devices || return
	step storage "$BIN/storage_guest" "$OUT/storage.record"
	step rmmod_mtd rmmod mtdram nandsim
}

TICORA_KO=$MOD/ticora.ko
export TICORA_BAR TICORA_BAR_SIZE TICORA_TEMPERATURE TICORA_KO

ticora_dep_args() {
	case $1 in
	ferrox) echo "board_type=$TICORA_BOARD_TYPE chip_bar=$TICORA_BAR chip_bar_size=$TICORA_BAR_SIZE env=ENV_CL09_2_VER=1" ;;
	calvane) echo "temperature=$TICORA_TEMPERATURE" ;;
	esac
}

# ticora's outside modules loaded (step names end in $1), and unloaded
load_ticora_deps() {
	for m in $TICORA_DEPS; do
		# shellcheck disable=SC2046
		step "insmod_$m$1" insmod "$MOD/$m.ko" $(ticora_dep_args "$m") || return
	done
}

unload_ticora_deps() {
	rmmod_last_first "$1" $TICORA_DEPS
}

# loads ticora (the module file given, ticora.ko by default) and checks
# the node and the private log's verdict of this load
load_ticora() {
	: > "$TICORA_LOG"
	insmod "$MOD/${1:-ticora.ko}" && [ -c /dev/CLK_KERNEL_CLKCHIP ] &&
		grep 'Clk LoadDriver' "$TICORA_LOG" &&
		grep -q 'Clk LoadDriver ........ success!' "$TICORA_LOG"
}

unload_ticora() {
	rmmod ticora && absent /dev/CLK_KERNEL_CLKCHIP && grep -q 'clk diag uninit.' "$TICORA_LOG"
}

# one pass over the kernel's symbols: the table is long and slow to list
ticora_exports() {
	grep -E ' (drv_clk_pre_reset_board|drv_clk_uhpc_zsp_qiv_start)([[:space:]]|$)' /proc/kallsyms > /tmp/ticora_exports
	cat /tmp/ticora_exports
	grep -q ' drv_clk_pre_reset_board' /tmp/ticora_exports &&
		grep -q ' drv_clk_uhpc_zsp_qiv_start' /tmp/ticora_exports
}

# The start thread's ticora: with the peer board absent (FPGA state 0x3000)
# the DSP application starts at the first poll and the thread ends; with
# the peer there and not ready (0x0C00) it waits, and the unload stops it.
# (ps shows a thread's name cut to 15 characters)
thread_running() { ps | grep -v grep | grep -q '\[Clk_YzoStartPro'; }

# waits up to 5 s for a line in the private log
log_shows() {
	for i in $(seq 50); do
		grep -q "$1" "$TICORA_LOG" && return 0
		sleep 0.1
	done
	echo "not in the log: $1"
	cat "$TICORA_LOG"
	return 1
}

start_thread_starts() {
	echo 0x3000,0,0 > /sys/module/ferrox/parameters/fpga_state &&
		load_ticora ticora_start_thread.ko &&
		log_shows 'clk yzo start thread exit ok!' &&
		grep -q 'Clk peer board not online: (0x3000)!' "$TICORA_LOG" &&
		grep -q 'Clk kernel start zsp0 yzo ok!' "$TICORA_LOG" &&
		! thread_running && unload_ticora
}

start_thread_waits() {
	echo 0x0C00,0,0 > /sys/module/ferrox/parameters/fpga_state &&
		load_ticora ticora_start_thread.ko &&
		log_shows 'clk yzo start thread wait 500ms!' && thread_running &&
		! grep -q 'start zsp0 yzo' "$TICORA_LOG" &&
		unload_ticora && ! thread_running &&
		grep -q 'clk yzo start thread exit ok!' "$TICORA_LOG" &&
		! grep -q 'start zsp0 yzo' "$TICORA_LOG"
}

# A process that holds the node open keeps the module: the unload waits
# for the close.
held_node_keeps_ticora() {
	load_ticora || return
	exec 3< /dev/CLK_KERNEL_CLKCHIP || return
	if rmmod ticora; then
		exec 3<&-
		echo "unloaded under an open file of its node"
		return 1
	fi
	exec 3<&-
	unload_ticora
}

# the private log's refusal of the unaligned BAR
unaligned_bar_logged() {
	grep "is not page aligned" "$TICORA_LOG" &&
		grep -q "Map device bar($TICORA_BAR_UNALIGNED, $TICORA_BAR_UNALIGNED_SIZE) is not page aligned." "$TICORA_LOG"
}

suite_ticora() {
	mkdir -p /opt/zedi8/var/log
	gtest ticora_param_file ticora_guest_test 'TicoraParamFile.*' || return
	load_ticora_deps || return
	step ticora_load load_ticora || return
	step ticora_exports ticora_exports
	gtest ticora_node ticora_guest_test 'TicoraGuest.*'
	step ticora_unload unload_ticora || return
	# a second load and unload: exit left nothing behind
	step ticora_reload load_ticora || return
	gtest ticora_node_again ticora_guest_test 'TicoraGuest.TemperatureIoctl'
	step ticora_unload_again unload_ticora || return
	step ticora_start_thread_starts start_thread_starts
	step ticora_start_thread_waits start_thread_waits
	step ticora_held_node_keeps_module held_node_keeps_ticora
	unload_ticora_deps || return

	# the chip window never maps: the load fails, and never shows the node
	bar=$TICORA_BAR
	bar_size=$TICORA_BAR_SIZE
	TICORA_BAR=$TICORA_BAR_NEVER_MAPS
	load_ticora_deps _never_maps || return
	: > "$TICORA_LOG"
	gtest ticora_failed_load ticora_guest_test 'TicoraFailedLoad.*'
	unload_ticora_deps _never_maps || return

	# a BAR that starts within a page: loads, but the node maps nothing
	TICORA_BAR=$TICORA_BAR_UNALIGNED
	TICORA_BAR_SIZE=$TICORA_BAR_UNALIGNED_SIZE
	load_ticora_deps _unaligned || return
	step ticora_load_unaligned load_ticora || return
	gtest ticora_unaligned_bar ticora_guest_test 'TicoraUnalignedBar.*'
	step ticora_unaligned_bar_logged unaligned_bar_logged
	step ticora_unload_unaligned unload_ticora || return
	unload_ticora_deps _unaligned
	TICORA_BAR=$bar
	TICORA_BAR_SIZE=$bar_size
}

mkdir -p /tmp /run /var/run /var/lock
start=$(cut -d' ' -f1 /proc/uptime)
for s in $SUITES; do
	"suite_$s" || failed=1
done
dmesg > "$OUT/dmesg"
end=$(cut -d' ' -f1 /proc/uptime)
echo "GUEST: suites took ${start}s to ${end}s of uptime"
if [ "$failed" = 0 ]; then
	echo "TIER PASS" > "$OUT/result"
else
	echo "TIER FAIL" > "$OUT/result"
fi
sync
