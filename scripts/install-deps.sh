#!/bin/bash
# Installs what the build and the tests need on Debian 12 (run as root).
# Packages already present are left alone; apt runs only when one is missing.
#   install-deps.sh [run|fuzz]
#     (none)  everything the test command needs: the three configurations'
#             toolchains, the real-kernel tier's emulators and guest kernels
#     run     only what scripts/run.sh needs to build kmenu and run it on the
#             simulated board
#     fuzz    the same as the test set (the test command builds a fuzz
#             target with clang and libFuzzer, as scripts/fuzz.sh does)
#   install-deps.sh --list [run|test|fuzz]
#     prints the set's packages and installs nothing (the test
#     install_deps_check holds them to what the builds and tests use)
set -euo pipefail
list_only=0
if [[ ${1:-} == --list ]]; then
  list_only=1
  shift
fi
set_name=${1:-test}
case $set_name in
  run | test | fuzz) ;;
  *) echo "usage: $0 [--list] [run|test|fuzz]" >&2; exit 2 ;;
esac

# Building kmenu with its library and the stand-ins, and what kmenu runs on
# the simulated board: the launcher's Ethernet port (ip), the ethernet page's
# ifconfig and the format page's flash_erase.
run_packages=(
  cmake ninja-build g++ ccache libssl-dev
  iproute2 net-tools mtd-utils
)
test_packages=(
  make pkg-config
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev
  linux-headers-amd64 kmod
  python3
  smartmontools hdparm
  qemu-system-x86 busybox-static cpio
  iputils-ping
  tmux
  qemu-system-arm gcc-aarch64-linux-gnu device-tree-compiler
  # clang only recommends its sanitizer runtimes, which the fuzz build links
  clang libfuzzer-14-dev libclang-rt-14-dev
)
armhf_packages=(
  g++-arm-linux-gnueabihf qemu-user-static
  libssl-dev:armhf libstdc++6:armhf
)

wanted=("${run_packages[@]}")
[[ $set_name == run ]] || wanted+=("${test_packages[@]}" "${armhf_packages[@]}")
if ((list_only)); then
  printf '%s\n' "${wanted[@]}"
  exit 0
fi

# Two runs of this script at once (parallel checkouts) install one after the other.
exec 9>/var/lock/varda-install-deps.lock
flock 9

missing=()
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

if [[ $set_name != run ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
  need_update=1
fi
for p in "${wanted[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]})) || [[ -n ${need_update:-} ]]; then
  echo "install-deps: installing ${missing[*]:-(package lists)}"
  export DEBIAN_FRONTEND=noninteractive
  # Other installs may run beside this one: wait for the package lock.
  apt_opts=(-o DPkg::Lock::Timeout=900)
  apt-get "${apt_opts[@]}" update -qq
  if ((${#missing[@]})); then
    apt-get "${apt_opts[@]}" install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi

# The distribution kernels that the real-kernel test tier boots (download).
if [[ $set_name != run ]]; then
  bash "$(dirname "$0")/guest-kernel.sh" fetch
  bash "$(dirname "$0")/guest-kernel.sh" fetch arm64
fi
