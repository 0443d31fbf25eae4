#!/usr/bin/env bash
# A disk that loses the writes after the close: the pack lies on an ext4
# image whose own backing store, a small tmpfs, is full. The tool's writes
# land in the page cache and its close goes well; only when they are put on
# the device does the loss show. The console must then not say "Done" after
# "Cleaning up...", and must name the failure.
#
#   lost_writes_test.sh STANDIN_TOOL [LAUNCHER...] TOOL
# Needs root, for the mounts and the loop device; exits 77 (skipped)
# without it, except in CI, where that is a failure.
set -euo pipefail
standin=$1
shift
tool=("$@")

if [ "$(id -u)" -ne 0 ]; then
    echo "a loop device and mounts need root"
    [ -n "${CI:-}" ] && exit 1
    exit 77
fi

work=$(mktemp -d)
store=$work/store
disk=$work/disk
loop=
cleanup() {
    mountpoint -q "$disk" && umount "$disk"
    [ -n "$loop" ] && losetup -d "$loop"
    mountpoint -q "$store" && umount "$store"
    rm -rf "$work"
}
trap cleanup EXIT

mkdir "$store" "$disk"
mount -t tmpfs -o size=24m sidepatch-store "$store"
truncate -s 64M "$store/image"
loop=$(losetup -f --show "$store/image")
mkfs.ext4 -q -E nodiscard "$loop"
mount "$loop" "$disk"

# The stretches the tool writes lie in a hole, so putting them on the
# device needs blocks of the image that the full store can't give.
"$standin" make "$disk" >/dev/null
hole_from=$((10382019 / 4096 * 4096))
hole_to=$(((10491970 + 4095) / 4096 * 4096))
fallocate --punch-hole --offset "$hole_from" --length $((hole_to - hole_from)) "$disk/dpack_0.pak"
sync
dd if=/dev/zero of="$store/filler" bs=64K status=none 2>/dev/null || true

output=$(cd "$disk" && printf '2\n' | "${tool[@]}" 2>&1 | tr -d '\r') || true
echo "$output"
if [[ "$output" == *"Cleaning up...Done"* ]]; then
    echo "the tool said Done although the pack never reached the disk"
    exit 1
fi
if [[ "$output" != *"Cleaning up...Failed to close file dpack_0.pak, which may now be only partly patched"* ]]; then
    echo "the tool did not name the failure"
    exit 1
fi
echo "the lost writes were reported"
