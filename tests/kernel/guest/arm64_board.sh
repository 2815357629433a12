# The arm64 guest of the test tier, sourced by run_tier.sh: qemu's virt
# machine with 8 GiB of RAM of which the device tree lets the kernel use
# only 512 MiB at 0x40000000 and 64 MiB at 0x180000000 (qemu rewrites the
# memory node, but leaves /chosen alone), so that every fixed
# physical address morvat uses (0xEE000000 to 0xFFFFFFFF and 0x210000000
# to 0x23000000F) and the board's windows (vintaro_guest.h) lie in RAM the
# kernel leaves alone, while the kernel's own RAM above 4 GiB lies inside
# the window of morvat's 64-bit physical commands, which must refuse it; on
# a bare virt machine nothing answers there and the first read is an
# external abort.
# The board's registers are preset in that RAM, the board's nodes merged
# into the device tree that qemu dumps for the same machine options.
# Uses src, here, work, kdir, initrd, share and console of run_tier.sh.

# Board registers: address, value, bytes.  Board mode 2 (bits 6-5), so the
# board id comes from the configuration register: 0x123, with bit 21 set;
# boot media 2; backup type 7 in the CS4 word; both feature bits; an
# EEPROM id word, read through /dev/mem above 4 GiB.
arm64_board_type=0x123
arm64_registers=(
	0xF601E094 0x40 4
	0xF601E090 "$(printf '0x%08X' $((0x00200000 | arm64_board_type)))" 4
	0xF601E088 0x2 4
	0x220000000 0x38 4
	0x21000013C 0x10 2
	0x23000000A 0x2 2
	0x218000260 0x1234 2
	0xF3E01090 0x5105CF60 4
)

boot_arm64() {
	local machine=(-M virt -cpu cortex-a72 -m 8G -smp 1 -display none -nic none)
	local loaders=() i ram
	ram='/ { chosen { linux,usable-memory-range = <0x0 0x40000000 0x0 0x20000000>, <0x1 0x80000000 0x0 0x4000000>; }; };'
	local append='console=ttyAMA0 panic=-1 oops=panic'
	if [ -n "${VARDA_TIER_BARE:-}" ]; then
		# RAM from 0x40000000 to 0x80000000 only: the windows, not the registers
		machine=(-M virt -cpu cortex-a72 -m 1G -smp 1 -display none -nic none)
		ram=
		append="$append mem=512M"
	else
		for ((i = 0; i < ${#arm64_registers[@]}; i += 3)); do
			loaders+=(-device "loader,addr=${arm64_registers[i]},data=${arm64_registers[i + 1]},data-len=${arm64_registers[i + 2]}")
		done
	fi
	# the device tree of these very machine options, with the board's nodes
	local dt=$work/dt
	mkdir -p "$dt"
	qemu-system-aarch64 "${machine[0]}" "${machine[1]},dumpdtb=$dt/virt.dtb" "${machine[@]:2}" \
		> "$dt/dump.log" 2>&1 || { cat "$dt/dump.log"; return 1; }
	dtc -q -I dtb -O dts "$dt/virt.dtb" -o "$dt/virt.dts" &&
		cpp -P -nostdinc -undef -x assembler-with-cpp -I "$src/outside/kmod/include" \
			"$here/board.dtsi" > "$dt/board.dts" &&
		{ cat "$dt/virt.dts" "$dt/board.dts"; echo "$ram"; } > "$dt/virt-board.dts" &&
		dtc -q -I dts -O dtb -o "$dt/virt-board.dtb" "$dt/virt-board.dts" || return 1
	timeout "${VARDA_TIER_TIMEOUT:-480}" qemu-system-aarch64 "${machine[@]}" -no-reboot \
		-serial "file:$console" -monitor none \
		-dtb "$dt/virt-board.dtb" "${loaders[@]}" \
		-kernel "$kdir/vmlinuz" -initrd "$initrd" \
		-append "$append" \
		-virtfs "local,path=$share,mount_tag=share,security_model=none,id=share" \
		< /dev/null > "$work/qemu.log" 2>&1
}
