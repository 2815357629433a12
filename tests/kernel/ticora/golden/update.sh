#!/bin/sh
# Rewrites time_module_init.txt from a run of the golden test; review the
# change line by line before committing it.
#   update.sh <build dir>
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=$(cd "$1" && VARDA_GOLDEN_UPDATE=1 ctest -R '^TimeInitGolden\.MatchesTheReviewedFile$' \
	-V 2>&1 || true)
# the first block between the markers, without ctest's line prefixes
printf '%s\n' "$out" | sed -e 's/^[0-9]*: //' | awk '
	/^----8<---- time_module_init.txt end/ { if (on) exit }
	on { print }
	/^----8<---- time_module_init.txt begin/ { on = 1 }' > "$here/time_module_init.txt.new"
[ -s "$here/time_module_init.txt.new" ] || { echo "update.sh: no output" >&2; exit 1; }
mv "$here/time_module_init.txt.new" "$here/time_module_init.txt"
