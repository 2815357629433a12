#!/bin/sh
# The sandbox seen from the host: what the command does inside stays inside,
# and its exit status comes back.
#   sandbox_host_check.sh <varda-sandbox>
set -u
sandbox=$1
tag=host-check-$$
failures=0

fail() {
    echo "FAILED: $*" >&2
    failures=$((failures + 1))
}

expect_status() {
    want=$1
    shift
    "$@"
    got=$?
    [ "$got" -eq "$want" ] || fail "'$*' gave $got, expected $want"
}

# Programs behind the shadowed commands (reboot may be a link to the service
# manager): the stand-ins must replace the links, never write through them.
fingerprint() {
    for name in reboot poweroff halt shutdown mount umount mkfs.ext4 mke2fs modprobe; do
        for dir in /usr/sbin /usr/bin; do
            [ -e "$dir/$name" ] && cksum "$(readlink -f "$dir/$name")"
        done
    done
}
before=$(fingerprint)

# Commands that would touch the machine run only where PID 2 is ours (on the
# host it is a kernel thread), so a broken sandbox cannot do harm.
guard='[ $$ = 2 ] && [ -e /run/varda/commands.log ] || exit 99;'

# Writes in the board's directories, /tmp and the root filesystem.
written="/zelkan/x-$tag /tmp/flock/y-$tag /etc/hostname-$tag /usr/bin/$tag"
expect_status 7 "$sandbox" sh -c "$guard mkdir -p /tmp/flock && touch $written && exit 7"
for f in $written; do
    [ ! -e "$f" ] || { fail "$f was written on the host"; rm -f "$f"; }
done
expect_status 0 "$sandbox" sh -c "$guard mount -t tmpfs none /mnt; reboot; mkfs.ext4 /dev/varda0; exit 0"
[ "$(fingerprint)" = "$before" ] || fail "a shadowed command's program changed on the host"

# A working directory under /tmp (a checkout there) stays visible, copy-on-write.
dir=$(mktemp -d /tmp/varda-$tag.XXXXXX) && mkdir "$dir/build" && touch "$dir/marker"
(cd "$dir/build" && expect_status 0 "$sandbox" sh -c \
    "$guard test \"\$(pwd)\" = '$dir/build' && test -f ../marker && touch ../new && rm ../marker")
[ -f "$dir/marker" ] && [ ! -e "$dir/new" ] || fail "the working directory under /tmp was changed"
rm -rf "$dir"

# Exit statuses: plain, after "--", killed by a signal, command not found.
expect_status 0 "$sandbox" true
expect_status 3 "$sandbox" -- sh -c "exit 3"
expect_status 143 "$sandbox" sh -c 'kill -TERM $$'
expect_status 127 "$sandbox" /nonexistent/command
expect_status 125 "$sandbox"

# The environment passes through, marked.
expect_status 0 env VARDA_CHECK=passed "$sandbox" sh -c 'test "$VARDA_SANDBOX" = 1 && test "$VARDA_CHECK" = passed'

# Nested use runs in the same sandbox; a stray VARDA_SANDBOX on the host does
# not stand in for one.
expect_status 0 "$sandbox" sh -c "touch /zelkan/n && '$sandbox' test -e /zelkan/n"
expect_status 0 env VARDA_SANDBOX=1 "$sandbox" test -e /run/varda/commands.log

# reboot(2) inside ends only the sandbox (its init dies of SIGHUP).  The PID
# check keeps the call away from any process that is not the sandbox's.
if [ "$(uname -m)" = x86_64 ] && command -v perl >/dev/null; then
    expect_status 129 "$sandbox" perl -e \
        'exit 3 if $$ != 2; syscall(169, 0xfee1dead, 672274793, 0x01234567); exit 4'
fi

if [ "$failures" -ne 0 ]; then
    echo "$failures failed" >&2
    exit 1
fi
echo "sandbox host check passed"
