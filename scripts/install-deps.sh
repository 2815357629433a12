#!/bin/bash
# Installs what the build and the tests need on Debian 12 (run as root).
# Packages already present are left alone; apt runs only when one is missing.
#   install-deps.sh [fuzz]    (fuzz: kept for scripts/fuzz.sh; clang and
#                             libFuzzer are always installed, as the test
#                             command builds a fuzz target with them)
set -euo pipefail

host_packages=(
  cmake ninja-build g++ make pkg-config ccache
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev zlib1g-dev
  mtd-utils linux-headers-amd64 kmod
  python3
  smartmontools hdparm
  qemu-system-x86 busybox-static cpio
  iputils-ping net-tools iproute2
  tmux
  qemu-system-arm gcc-aarch64-linux-gnu device-tree-compiler
  clang libfuzzer-14-dev
)
armhf_packages=(
  g++-arm-linux-gnueabihf qemu-user-static
  libssl-dev:armhf libstdc++6:armhf
)

# Two runs of this script at once (parallel checkouts) install one after the other.
exec 9>/var/lock/varda-install-deps.lock
flock 9

missing=()
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
  need_update=1
fi
for p in "${host_packages[@]}" "${armhf_packages[@]}"; do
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

# The distribution kernel that the real-kernel test tier boots (download).
bash "$(dirname "$0")/guest-kernel.sh" fetch
bash "$(dirname "$0")/guest-kernel.sh" fetch arm64
