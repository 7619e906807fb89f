#!/bin/sh
# SPDX-License-Identifier: MIT
# The source tarball: what git tracks, dated to the release, in a fixed
# order with fixed owners and modes, so that any checkout of a commit gives
# the same bytes.
# Usage: cmake/dist.sh SOURCE_DIR TARBALL VERSION EPOCH
set -eu
src=$1 out=$2 version=$3 epoch=${SOURCE_DATE_EPOCH:-$4}
cd "$src"
git ls-files -z | LC_ALL=C tar --null -T - --format=gnu --sort=name --mtime="@$epoch" \
    --owner=0 --group=0 --numeric-owner --mode='u+rw,go+rX,go-w' \
    --transform "s,^,loadpulse-$version/," -cf - | gzip -9n >"$out"
