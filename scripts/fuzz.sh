#!/bin/bash
# Fuzzes one target with libFuzzer, AddressSanitizer and UndefinedBehavior-
# Sanitizer, inside the sandbox:
#
#   bash scripts/fuzz.sh TARGET SECONDS
#
# TARGET is a name given to varda_add_fuzz_target (tests/fuzz/CMakeLists.txt).
# Builds every fuzz target with clang in build/fuzz, then runs TARGET from its
# corpus (tests/fuzz/corpus/TARGET) and its generated seeds.  What the run
# found is copied out of the sandbox to build/fuzz/findings/TARGET/: failing
# inputs in crashes/, the inputs that reached new code in corpus/; the whole
# output in build/fuzz/findings/TARGET.log (the terminal gets libFuzzer's
# lines and failures).  A failing input, once mended, belongs in
# tests/fuzz/corpus/TARGET/.
#
#   bash scripts/fuzz.sh --build CMAKE_TARGET...
#
# only builds those CMake targets (fuzz_TARGET for a fuzz target) the same
# way, installing and running nothing: the test command's check that the
# fuzz build still works with clang.
set -euo pipefail
build_only=0
if [[ ${1:-} == --build ]] && (($# >= 2)); then
  build_only=1
  shift
elif (($# != 2)) || ! [[ $2 =~ ^[0-9]+$ ]]; then
  echo "usage: $0 TARGET SECONDS" >&2
  echo "       $0 --build CMAKE_TARGET..." >&2
  exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VARDA_BUILD_DIR:-$root/build}/fuzz

if ((build_only)); then
  targets=("$@")
else
  target=$1 seconds=$2
  targets=(varda_fuzz_all)
  bash "$root/scripts/install-deps.sh" fuzz
fi
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARDA_FUZZ=ON -DVARDA_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "${VARDA_FUZZ_JOBS:-4}" --target "${targets[@]}" varda_sandbox
((build_only)) && exit 0

exe=$dir/tests/fuzz/fuzz_$target
if [[ ! -x $exe ]]; then
  echo "fuzz.sh: no fuzz target '$target'" >&2
  exit 2
fi
findings=$dir/findings/$target
rm -rf "$findings"
mkdir -p "$findings"

# The sanitizer runtime is a shared library (as with g++) and must come
# first, ahead of the simulated board's interposed calls.
asan_runtime=$(clang++ -print-file-name=libclang_rt.asan-x86_64.so)

# The sandbox's files vanish with it: the findings leave as a tar stream on
# descriptor 3.
rm -f "$findings.tar"
set +e
"$dir/outside/sandbox/varda-sandbox" bash -c '
  runtime=$1 exe=$2 seconds=$3
  shift 3
  dirs=(/tmp/fuzz/corpus)
  for d in "$@"; do [[ -d $d ]] && dirs+=("$d"); done
  mkdir -p /tmp/fuzz/corpus /tmp/fuzz/crashes
  LD_PRELOAD=$runtime "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix=/tmp/fuzz/crashes/ \
    "${dirs[@]}"
  status=$?
  tar -C /tmp/fuzz -cf - corpus crashes >&3
  exit $status
' fuzz "$asan_runtime" "$exe" "$seconds" "$root/tests/fuzz/corpus/$target" "$dir/tests/fuzz/seeds/$target" \
  3>"$findings.tar" 2>&1 | tee "$findings.log" |
  grep -a --line-buffered -E '^(#[0-9]|INFO:|==[0-9]+==|SUMMARY|MS:|artifact_prefix|stat::|Done)|oracle failed|runtime error|ERROR'
status=${PIPESTATUS[0]}
set -e
tar -C "$findings" -xf "$findings.tar" && rm -f "$findings.tar"
crashes=$(find "$findings/crashes" -type f 2>/dev/null | wc -l)
echo "fuzz.sh: $target: $(grep -a 'DONE\|#[0-9].*cov:' "$findings.log" | tail -1)"
echo "fuzz.sh: $target: $(find "$findings/corpus" -type f 2>/dev/null | wc -l) new inputs, $crashes failing ($findings)"
exit $status
