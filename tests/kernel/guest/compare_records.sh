#!/bin/sh
# Compares the morvat records that two guests wrote of the same cases
# (morvat_guest_test with MORVAT_RECORD): equal line for line, and not empty.
#   compare_records.sh <record> <record>
set -u
for f in "$1" "$2"; do
	if [ ! -s "$f" ]; then
		echo "compare: no record $f (the tier that writes it did not run or failed)"
		exit 1
	fi
done
if ! diff -u "$1" "$2"; then
	echo "compare: the two guests' records differ"
	exit 1
fi
echo "compare: $(wc -l < "$1") cases alike in both records"
