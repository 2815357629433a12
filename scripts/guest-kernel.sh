#!/bin/bash
# The distribution kernel that the real-kernel test tier boots under
# qemu-system-x86_64: the one linux-headers-amd64 provides (the version the
# Kbuild check builds against), kept in a cache keyed by its version with
# only vmlinuz, the modules the tier loads and their dependencies, and an
# initramfs of busybox, those modules and a small /init.
#   guest-kernel.sh fetch   download (needs the network) and build the cache
#   guest-kernel.sh dir     print the cache folder; fails when it is not ready
# The tests never download: they run `dir` and fail when the cache is missing.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
init_src=$root/tests/kernel/guest/init

# Modules the guest loads from the initramfs; their dependencies come along.
guest_modules=(virtio_pci 9pnet_virtio 9p mtdram nandsim cfi_cmdset_0002)

# The newest amd64 headers, as the Kbuild check picks them.
version() {
  local hdr
  hdr=$(ls -d /usr/src/linux-headers-*-amd64 2>/dev/null | sort -V | tail -n 1)
  [[ -n $hdr ]] || { echo "guest-kernel: no kernel headers (install linux-headers-amd64)" >&2; return 1; }
  hdr=$(basename "$hdr")
  echo "${hdr#linux-headers-}"
}

cache_dir() {
  echo "${VARDA_GUEST_KERNEL_CACHE:-/var/cache/varda/guest-kernel}/$1"
}

# The initramfs name carries a hash of what went into it, so a changed /init
# or module list is noticed.
initramfs_name() {
  local sum
  sum=$( { cat "$init_src"; echo "${guest_modules[*]}"; } | sha256sum | cut -c1-16)
  echo "initramfs-$sum.cpio.gz"
}

build_initramfs() {
  local k=$1 dir=$2 out=$3 stage
  stage=$(mktemp -d)
  mkdir -p "$stage"/{bin,dev,proc,sys,mnt,tmp,lib/modules/$k}
  cp /bin/busybox "$stage/bin/busybox"
  cp -a "$dir/modules/lib/modules/$k/." "$stage/lib/modules/$k/"
  depmod -b "$stage" "$k"
  install -m 0755 "$init_src" "$stage/init"
  (cd "$stage" && find . | cpio -o -H newc -R 0:0 --quiet | gzip -1) > "$out.tmp"
  mv "$out.tmp" "$out"
  rm -rf "$stage"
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
  if [[ ! -f $dir/vmlinuz ]]; then
    tmp=$(mktemp -d)
    echo "guest-kernel: downloading linux-image-$k"
    # stale package lists name an upload that is gone: refresh them once
    (cd "$tmp" && { apt-get download -q "linux-image-$k" ||
      { apt-get -o DPkg::Lock::Timeout=900 update -qq && apt-get download -q "linux-image-$k"; }; } 2>&1 |
      grep -v 'unsandboxed' || true)
    deb=$(ls "$tmp"/linux-image-"$k"_*.deb 2>/dev/null | head -n 1)
    [[ -n $deb ]] || { echo "guest-kernel: download of linux-image-$k failed" >&2; return 1; }
    dpkg -x "$deb" "$tmp/x"
    depmod -b "$tmp/x" "$k"
    rm -rf "$dir/modules"
    mkdir -p "$dir/modules/lib/modules/$k"
    cp "$tmp/x/lib/modules/$k"/modules.{builtin,builtin.modinfo,order} "$dir/modules/lib/modules/$k/"
    for m in "${guest_modules[@]}"; do
      modprobe -d "$tmp/x" -S "$k" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
    done | sort -u | while read -r ko; do
      rel=${ko#"$tmp/x/"}
      mkdir -p "$dir/modules/$(dirname "$rel")"
      cp "$ko" "$dir/modules/$rel"
    done
    cp "$tmp/x/boot/vmlinuz-$k" "$dir/vmlinuz.tmp"
    mv "$dir/vmlinuz.tmp" "$dir/vmlinuz"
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
    if [[ ! -f $dir/vmlinuz || ! -f $dir/$(initramfs_name) ]]; then
      echo "guest-kernel: no kernel cache for $k in $dir (run: bash scripts/guest-kernel.sh fetch)" >&2
      exit 1
    fi
    echo "$dir"
    ;;
  initramfs) initramfs_name ;;
  *) echo "usage: $0 fetch|dir|initramfs" >&2; exit 2 ;;
esac
