#!/bin/bash
# Builds the host configuration and starts the system's main job on the
# simulated board, inside the sandbox: the Kernel Menu (kmenu) on this
# terminal.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${VARDA_BUILD_DIR:-$root/build}/host

bash "$root/scripts/install-deps.sh"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARDA_BUILD_BENCH=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" --target varda-run varda_sandbox
exec "$dir/outside/sandbox/varda-sandbox" "$dir/outside/runner/varda-run"
