#!/bin/sh
# SPDX-License-Identifier: MIT
# Verifies a systemd unit as systemd would load it, with the program in place
# in a root of its own: any word from systemd-analyze is a failure, since it
# exits 0 on unknown keys.
# Usage: verify-unit.sh UNIT-FILE INSTANCE PROGRAM...
set -eu
unit=$1 instance=$2
shift 2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/usr/bin" "$root/etc/systemd/system" "$root/usr/lib/systemd"
cp -r /usr/lib/systemd/system "$root/usr/lib/systemd/"
cp "$@" "$root/usr/bin/"
cp "$unit" "$root/etc/systemd/system/"
said=$(systemd-analyze verify --root="$root" --man=no "$instance" 2>&1) || { echo "$said"; exit 1; }
[ -z "$said" ] || { echo "$said"; exit 1; }
echo "$instance: verified"
systemd-analyze security --root="$root" --offline=yes "$instance" 2>/dev/null | tail -n 1 || true
