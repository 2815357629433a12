#!/bin/bash
# The distribution kernel that the real-kernel test tier boots under
# qemu-system-x86_64: the one linux-headers-amd64 provides (the version the
# Kbuild check builds against), kept in a cache keyed by its version with
# only vmlinuz, the modules the tier loads and their dependencies, and an
# initramfs of busybox, those modules and a small /init.
# With `arm64`, the board's shape: the arm64 kernel of the same upload with
# its headers (for cross-building the modules) and an initramfs whose user
# space is 32-bit ARM (armhf busybox), booted under qemu-system-aarch64.
#   guest-kernel.sh fetch [arm64]   download (needs the network), build the cache
#   guest-kernel.sh dir [arm64]     print the cache folder; fails when not ready
# The tests never download: they run `dir` and fail when the cache is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
init_src=$root/tests/kernel/guest/init
arch=${2:-amd64}
case $arch in
  amd64 | arm64) ;;
  *) echo "guest-kernel: unknown architecture $arch" >&2; exit 2 ;;
esac

# Modules the guest loads from the initramfs; their dependencies come along.
guest_modules=(virtio_pci 9pnet_virtio 9p mtdram nandsim cfi_cmdset_0002)
# The arm64 kernel has none of the MTD simulators nor the CFI driver.
[[ $arch == amd64 ]] || guest_modules=(virtio_pci 9pnet_virtio 9p)

# The newest amd64 headers, as the Kbuild check picks them.
version() {
  local hdr
  hdr=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1)
  [[ -n $hdr ]] || { echo "guest-kernel: no kernel headers (install linux-headers-amd64)" >&2; return 1; }
  hdr=$(basename "$hdr")
  hdr=${hdr#linux-headers-}
  echo "${hdr%-amd64}-$arch"
}

cache_dir() {
  echo "${VARDA_GUEST_KERNEL_CACHE:-/var/cache/varda/guest-kernel}/$1"
}

# The initramfs name carries a hash of what went into it, so a changed /init
# or module list is noticed.
initramfs_name() {
  local sum
  sum=$( { cat "$init_src"; echo "${guest_modules[*]}"; } | sha256sum | cut -c1-16)
  [[ $arch == amd64 ]] || sum=$arch-$sum
  echo "initramfs-$sum.cpio.gz"
}

build_initramfs() {
  local k=$1 dir=$2 out=$3 stage
  stage=$(mktemp -d)
  mkdir -p "$stage"/{bin,dev,proc,sys,mnt,tmp,lib/modules/$k}
  if [[ $arch == amd64 ]]; then
    cp /bin/busybox "$stage/bin/busybox"
  else
    cp "$dir/busybox" "$stage/bin/busybox"
  fi
  cp -a "$dir/modules/lib/modules/$k/." "$stage/lib/modules/$k/"
  depmod -b "$stage" "$k"
  install -m 0755 "$init_src" "$stage/init"
  (cd "$stage" && find . | cpio -o -H newc -R 0:0 --quiet | gzip -1) > "$out.tmp"
  mv "$out.tmp" "$out"
  rm -rf "$stage"
}

# The arm64 packages through a private apt state, so that the machine's
# dpkg architectures stay as they are; the headers are only unpacked (an
# install of them would pull in gcc for arm64 and remove the host compiler).
fetch_arm64() {
  local k=$1 dir=$2 tmp apt_opts deb kbuild
  tmp=$(mktemp -d)
  chmod 755 "$tmp"    # apt's download user reads the lists there
  mkdir -p "$tmp/lists/partial" "$tmp/cache/archives/partial"
  apt_opts=(-o APT::Architecture=amd64 -o APT::Architectures::=amd64 -o APT::Architectures::=arm64
            -o APT::Architectures::=armhf -o "Dir::State::Lists=$tmp/lists" -o "Dir::Cache=$tmp/cache")
  echo "guest-kernel: downloading linux-image-$k, its headers and busybox for armhf"
  apt-get "${apt_opts[@]}" update -qq
  (cd "$tmp" && apt-get "${apt_opts[@]}" download -q "linux-image-$k:arm64" "linux-headers-$k:arm64" \
    busybox-static:armhf 2>&1 | grep -v 'unsandboxed' || true)
  for deb in linux-image linux-headers busybox-static; do
    ls "$tmp/$deb"[-_]*.deb > /dev/null 2>&1 || { echo "guest-kernel: download of $deb failed" >&2; return 1; }
  done
  dpkg -x "$tmp"/linux-image-*.deb "$tmp/x"
  dpkg -x "$tmp"/busybox-static_*.deb "$tmp/bb"
  rm -rf "$dir/headers"
  mkdir -p "$dir/headers"
  dpkg -x "$tmp"/linux-headers-*.deb "$dir/headers"
  # scripts and tools of the headers point into the host's kbuild package
  kbuild=$(readlink "$dir/headers/usr/src/linux-headers-$k/scripts")
  kbuild=$(basename "$(dirname "$kbuild")")
  [[ -d /usr/lib/$kbuild ]] || { echo "guest-kernel: /usr/lib/$kbuild missing (linux-headers-amd64)" >&2; return 1; }
  mkdir -p "$dir/headers/usr/lib"
  ln -sfn "/usr/lib/$kbuild" "$dir/headers/usr/lib/$kbuild"
  cp "$tmp/bb/bin/busybox" "$dir/busybox"
  modules_from "$k" "$dir" "$tmp/x"
  rm -rf "$tmp"
}

# The tier's modules of an unpacked image, with their dependencies.
modules_from() {
  local k=$1 dir=$2 x=$3 m ko rel
  depmod -b "$x" "$k"
  rm -rf "$dir/modules"
  mkdir -p "$dir/modules/lib/modules/$k"
  cp "$x/lib/modules/$k"/modules.{builtin,builtin.modinfo,order} "$dir/modules/lib/modules/$k/"
  for m in "${guest_modules[@]}"; do
    modprobe -d "$x" -S "$k" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
  done | sort -u | while read -r ko; do
    rel=${ko#"$x/"}
    mkdir -p "$dir/modules/$(dirname "$rel")"
    cp "$ko" "$dir/modules/$rel"
  done
  cp "$x/boot/vmlinuz-$k" "$dir/vmlinuz.tmp"
  mv "$dir/vmlinuz.tmp" "$dir/vmlinuz"
}

fetch() {
  local k dir tmp deb m
  k=$(version)
  dir=$(cache_dir "$k")
  if [[ -f $dir/vmlinuz && -f $dir/$(initramfs_name) ]]; then
    echo "guest-kernel: $k ready in $dir"
    return 0
  fi
  command -v busybox >/dev/null && command -v cpio >/dev/null || {
    echo "guest-kernel: busybox-static and cpio are needed" >&2; return 1; }
  mkdir -p "$dir"
  if [[ $arch == arm64 && ! -f $dir/vmlinuz ]]; then
    fetch_arm64 "$k" "$dir"
  elif [[ ! -f $dir/vmlinuz ]]; then
    tmp=$(mktemp -d)
    echo "guest-kernel: downloading linux-image-$k"
    # stale package lists name an upload that is gone: refresh them once
    (cd "$tmp" && { apt-get download -q "linux-image-$k" ||
      { apt-get -o DPkg::Lock::Timeout=900 update -qq && apt-get download -q "linux-image-$k"; }; } 2>&1 |
      grep -v 'unsandboxed' || true)
    deb=$(ls "$tmp"/linux-image-"$k"_*.deb 2>/dev/null | head -n 1)
    [[ -n $deb ]] || { echo "guest-kernel: download of linux-image-$k failed" >&2; return 1; }
    dpkg -x "$deb" "$tmp/x"
    modules_from "$k" "$dir" "$tmp/x"
    rm -rf "$tmp"
  fi
  rm -f "$dir"/initramfs-*.cpio.gz
  build_initramfs "$k" "$dir" "$dir/$(initramfs_name)"
  echo "guest-kernel: $k ready in $dir"
}

case ${1:-} in
  fetch) fetch ;;
  dir)
    k=$(version)
    dir=$(cache_dir "$k")
    if [[ ! -f $dir/vmlinuz || ! -f $dir/$(initramfs_name) ]] ||
       [[ $arch == arm64 && ! -f $dir/headers/usr/src/linux-headers-$k/Makefile ]]; then
      echo "guest-kernel: no kernel cache for $k in $dir (run: bash scripts/guest-kernel.sh fetch $arch)" >&2
      exit 1
    fi
    echo "$dir"
    ;;
  initramfs) initramfs_name ;;
  *) echo "usage: $0 fetch|dir|initramfs [amd64|arm64]" >&2; exit 2 ;;
esac
