#!/bin/bash
# The tier's own test: with a faulty double loaded in morvat's place, the
# tier must fail, and for the right reason: a wrong ioctl answer fails the
# guest's test step, an oops fails the run from the console log.
#   harness_test.sh <source dir> <work dir> <static program>...
set -uo pipefail
src=$1
work=$2
shift 2
status=0
for row in "wrong|^FAIL morvat_ioctl$|steps" "oops|Oops|console.log"; do
	IFS='|' read -r fault pattern where <<< "$row"
	dir=$work/$fault
	if VARDA_TIER_MORVAT="morvat_double.ko fault=$fault" \
		bash "$src/tests/kernel/guest/run_tier.sh" "$src" "$dir" "$@" > "$work.$fault.log" 2>&1; then
		echo "harness: the tier passed with a double that gives fault=$fault"
		status=1
		continue
	fi
	file=$dir/share/out/$where
	[ "$where" = console.log ] && file=$dir/console.log
	if ! grep -qE "$pattern" "$file"; then
		echo "harness: fault=$fault failed the tier, but not for its own reason ('$pattern' not in $where):"
		tail -n 20 "$work.$fault.log"
		status=1
		continue
	fi
	echo "harness: fault=$fault fails the tier: $(tail -n 1 "$work.$fault.log")"
done
exit $status
