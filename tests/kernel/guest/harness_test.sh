#!/bin/bash
# The tier's own test: with a faulty double loaded in morvat's place, the
# tier must fail, and for the right reason: a wrong ioctl answer fails the
# guest's test step, an oops fails the run from the console log.  The runs
# go side by side.
#   harness_test.sh <source dir> <work dir> <static program>...
set -uo pipefail
src=$1
work=$2
shift 2
mkdir -p "$(dirname "$work")"
rows=("wrong|^FAIL morvat_ioctl$|share/out/steps" "oops|Oops|console.log")
# arm64 (VARDA_TIER_ARCH): also morvat itself on a machine with nothing
# behind the registers it reads at load, which is an abort as on a board
# with a wrong address map: the run must end with the console log, not hang.
[ "${VARDA_TIER_ARCH:-amd64}" = arm64 ] && rows+=("bare|synchronous external abort|console.log")
# the modules, the double among them, built once for all runs (or given
# by VARDA_TIER_KBUILD, built so by the tier's build step)
if [ -z "${VARDA_TIER_KBUILD:-}" ]; then
	if ! VARDA_TIER_BUILD_ONLY=1 VARDA_TIER_MORVAT=morvat_double.ko \
		bash "$src/tests/kernel/guest/run_tier.sh" "$src" "$work/build" "$@"; then
		echo "harness: the modules did not build"
		exit 1
	fi
	export VARDA_TIER_KBUILD=$work/build/kbuild
fi
pids=()
for row in "${rows[@]}"; do
	IFS='|' read -r fault _ _ <<< "$row"
	if [ "$fault" = bare ]; then
		VARDA_TIER_BARE=1 VARDA_TIER_TIMEOUT=120 \
			bash "$src/tests/kernel/guest/run_tier.sh" "$src" "$work/$fault" "$@" > "$work.$fault.log" 2>&1 &
	else
		VARDA_TIER_MORVAT="morvat_double.ko fault=$fault" \
			bash "$src/tests/kernel/guest/run_tier.sh" "$src" "$work/$fault" "$@" > "$work.$fault.log" 2>&1 &
	fi
	pids+=($!)
done
status=0
for i in "${!rows[@]}"; do
	IFS='|' read -r fault pattern where <<< "${rows[$i]}"
	if wait "${pids[$i]}"; then
		echo "harness: the tier passed with a double that gives fault=$fault"
		status=1
	elif ! grep -qE "$pattern" "$work/$fault/$where" 2>/dev/null; then
		echo "harness: fault=$fault failed the tier, but not for its own reason ('$pattern' not in $where):"
		tail -n 20 "$work.$fault.log"
		status=1
	else
		echo "harness: fault=$fault fails the tier: $(tail -n 1 "$work.$fault.log")"
	fi
done
exit $status
