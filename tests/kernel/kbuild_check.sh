#!/bin/sh
# Builds the kernel modules with Kbuild against the distribution's kernel
# headers, warnings as errors, from a copy of the sources under the build
# directory (Kbuild writes its objects next to the sources).  The outside
# stand-in modules are built in the same run, so modpost resolves every
# symbol that morvat and ticora import.
#   kbuild_check.sh <source dir> <work dir>
# Environment, for the real-kernel tier's own build:
#   VARDA_KBUILD_ARGS   extra make variables (VINTARO_GUEST_TABLE=y)
#   VARDA_KBUILD_EXTRA  more module folders, relative to the source dir
#   VARDA_KBUILD_TICORA_START_THREAD  a path: ticora built once more for a
#                       board whose start thread starts the DSP
#                       application goes there (only its board data is
#                       compiled again)
set -eu
src=$1
work=$2

headers=${VARDA_KERNEL_HEADERS:-}
if [ -z "$headers" ]; then
	headers=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1)
fi
if [ -z "$headers" ] || [ ! -f "$headers/Makefile" ]; then
	echo "kbuild_check: no kernel headers (install linux-headers-amd64)" >&2
	exit 1
fi

rm -rf "$work"
mkdir -p "$work/kernel" "$work/outside"
cp -r "$src/kernel/morvat" "$src/kernel/ticora" "$work/kernel/"
cp -r "$src/outside/kmod" "$work/outside/"
modules="quopra sattoq tirvok serdes-vexo ulmero vintaro kessle ferrox kbrakset calvane drumlin"
{
	for m in $modules; do
		echo "obj-m += outside/kmod/$m/"
	done
	echo "obj-m += kernel/morvat/"
	echo "obj-m += kernel/ticora/"
	for d in ${VARDA_KBUILD_EXTRA:-}; do
		echo "obj-m += extra/$d/"
	done
} > "$work/Kbuild"
for d in ${VARDA_KBUILD_EXTRA:-}; do
	mkdir -p "$work/extra/$d"
	cp -r "$src/$d/." "$work/extra/$d/"
done

log="$work/build.log"
if ! make -j4 -C "$headers" M="$work" ${VARDA_KBUILD_ARGS:-} modules >"$log" 2>&1; then
	cat "$log"
	echo "kbuild_check: build failed" >&2
	exit 1
fi
cat "$log"
# modpost reports unresolved symbols and section mismatches as warnings
if grep -qiE '(^|[^a-z])warning' "$log"; then
	echo "kbuild_check: the build gave warnings" >&2
	exit 1
fi
for m in $modules; do
	test -f "$work/outside/kmod/$m/$m.ko"
done
test -f "$work/kernel/morvat/morvat.ko"
test -f "$work/kernel/ticora/ticora.ko"
if [ -n "${VARDA_KBUILD_TICORA_START_THREAD:-}" ]; then
	ko=$work/kernel/ticora/ticora.ko
	cp "$ko" "$work/ticora-default.ko"
	if ! make -j4 -C "$headers" M="$work" ${VARDA_KBUILD_ARGS:-} TICORA_START_THREAD=y \
		modules >"$log.start-thread" 2>&1; then
		cat "$log.start-thread"
		echo "kbuild_check: the start-thread build failed" >&2
		exit 1
	fi
	mv "$ko" "$VARDA_KBUILD_TICORA_START_THREAD"
	mv "$work/ticora-default.ko" "$ko"
fi
echo "kbuild_check: morvat.ko, ticora.ko and the stand-in modules built"
