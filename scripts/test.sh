#!/bin/bash
# Builds every configuration and runs every test:
#   armhf  - the board's 32-bit ARM user space, run under qemu-user
#   asan   - the development machine's ABI with AddressSanitizer and
#            UndefinedBehaviorSanitizer
#   host   - the same without them, for what the sanitizers rule out
#            (VARDA_TESTS=native): the kernel modules under Kbuild and a
#            real kernel, the fuzz build with clang, the benchmarks' sources
# Each test case runs in its own sandbox (outside/sandbox).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${VARDA_BUILD_DIR:-$root/build}
jobs=$(nproc)
# One case a processor: more would be quicker for the many small cases,
# which mostly wait for their sandbox, but the board's tasks spin on fast
# sleep, and emulated cases that share a processor with several others then
# slow down far beyond their share.
test_jobs=${VARDA_TEST_JOBS:-$jobs}
# The host configuration's dozen tests are Kbuild runs and guests under
# qemu-system that mostly wait (a boot, a chip map that fails for a
# minute): twice as many as processors keep them busy.
host_test_jobs=${VARDA_TEST_JOBS:-$((jobs * 2))}

bash "$root/scripts/install-deps.sh" || exit 1

# armhf first: the host configuration's arm64 guest runs its static test
# program instead of building the library for armhf a second time.  The
# host configuration compiles the benchmarks' sources but neither links
# nor runs them (VARDA_BUILD_BENCH=ON builds them).
configs=(armhf asan host)
# Line tables, not full debug information: it does not change the code, the
# sanitizers' reports still name files and lines, and it is a quarter of
# each compile.
common_args=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")
declare -A cmake_args=(
  [host]="-DVARDA_TESTS=native -DVARDA_CHECK_BENCH=ON -DVARDA_ARMHF_GUEST_PROGRAM="
  [asan]="-DVARDA_SANITIZE=ON"
  [armhf]="-DCMAKE_TOOLCHAIN_FILE=$root/cmake/toolchain-armhf.cmake"
)

# "=== <phase> took <wall> s, cpu <user+sys of its processes> s": the cpu
# time stays comparable on a machine that other work keeps busy.
times_file=$(mktemp)
trap 'rm -f "$times_file"' EXIT
children_cpu() {
  # the second line of `times` (run in this shell, not a subshell): user
  # and system time of the finished child processes, into $cpu
  times > "$times_file"
  cpu=$(awk 'NR == 2 {
    n = split($1 " " $2, t, " "); s = 0
    for (i = 1; i <= n; i++) { split(t[i], ms, "m"); s += ms[1] * 60 + ms[2] }
    printf "%.0f", s }' "$times_file")
}
phase_start() {
  phase=$1 phase_t0=$SECONDS
  children_cpu
  phase_cpu0=$cpu
  echo "=== $phase"
}
phase_end() {
  children_cpu
  echo "=== $phase took $((SECONDS - phase_t0)) s, cpu $((cpu - phase_cpu0)) s"
}

failed=()
for cfg in "${configs[@]}"; do
  phase_start "$cfg: build"
  dir=$build/$cfg
  # shellcheck disable=SC2086
  if ! cmake -S "$root" -B "$dir" -G Ninja "${common_args[@]}" ${cmake_args[$cfg]}; then
    failed+=("$cfg(configure)"); continue
  fi
  if ! cmake --build "$dir" -j "$jobs"; then
    failed+=("$cfg(build)"); continue
  fi
  phase_end
  if [[ $cfg == armhf ]]; then
    cmake_args[host]+="$dir/tests/kernel/morvat_guest_test"
  fi
  phase_start "$cfg: test"
  j=$test_jobs
  [[ $cfg == host ]] && j=$host_test_jobs
  if ! (cd "$dir" && ctest -j "$j" --output-on-failure --timeout 600); then
    failed+=("$cfg(test)")
  fi
  phase_end
done

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all configurations built and passed"
