#!/bin/bash
# Builds what the system's main job needs and starts it on the simulated
# board, inside the sandbox: the Kernel Menu (kmenu) on this terminal.
# Only kmenu, its library, the stand-ins it runs on and the sandbox are
# built, in a build tree of their own (no tests, no benchmarks).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VARDA_BUILD_DIR:-$root/build}/run

bash "$root/scripts/install-deps.sh" run
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVARDA_BUILD_TESTS=OFF -DVARDA_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target varda-run varda_sandbox
exec "$dir/outside/sandbox/varda-sandbox" "$dir/outside/runner/varda-run"
