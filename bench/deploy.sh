#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Measures the ways the load is deployed, on this machine's podman: the
# image's size, how long `podman stop` takes and with what status, and the
# share of a CPU that a limit leaves a busy loadpulse, under `podman run
# --cpus`, the Deployment's limits.cpu and a bare cgroup quota.  Prints
# Markdown tables.  Needs root, podman and the image (deploy/build-image);
# on the CI machines, CONTAINERS_CONF and CONTAINERS_STORAGE_CONF pointed at
# tests/podman/.
# Usage: bench/deploy.sh [path/to/loadpulse]   (default build/default/loadpulse)
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "${1:-build/default/loadpulse}")
version=$(sed -n 's/^project(loadpulse VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
image=localhost/loadpulse
name=loadpulse-bench-$$
trap 'podman rm --force --time 0 "$name" >/dev/null 2>&1 || true; podman kube down deploy/kubernetes/deployment.yaml >/dev/null 2>&1 || true' EXIT

now() { date +%s.%N; }
# CPU time over wall time of a process across five seconds, in percent.
share() { # pid
	local a b t0 t1
	t0=$(now); a=$(cut -d' ' -f1 "/proc/$1/schedstat")
	sleep 5
	t1=$(now); b=$(cut -d' ' -f1 "/proc/$1/schedstat")
	awk -v a="$a" -v b="$b" -v t0="$t0" -v t1="$t1" 'BEGIN { printf "%.1f%%", (b - a) / 1e9 / (t1 - t0) * 100 }'
}
load_of() { # container: the loadpulse under its init
	local init
	init=$(podman inspect --format '{{.State.Pid}}' "$1")
	sleep 0.5
	echo $(cat "/proc/$init/task/$init/children")
}
cgroup_of() { # pid: its CPU cgroup directory, v1 or v2
	awk -F: '$2 == "cpu" || $2 == "cpu,cpuacct" { print "/sys/fs/cgroup/" $2 $3 } $1 == "0" && $2 == "" { v2 = "/sys/fs/cgroup" $3 } END { if (v2 != "" && NR == 1) print v2 }' "/proc/$1/cgroup" | head -1
}
throttled() { # cgroup directory
	awk '$1 == "nr_throttled" { print $2 }' "$1/cpu.stat"
}

echo "| image | size | compressed |"
echo "| --- | --- | --- |"
for arch in amd64 arm64; do
	size=$(podman image inspect --format '{{.Size}}' "$image:$version-$arch")
	packed=$(podman save "$image:$version-$arch" 2>/dev/null | gzip -9 | wc -c)
	echo "| $image:$version-$arch | $size bytes | $packed bytes |"
done

echo
podman run --detach --network none --name "$name" "$image:latest" 86400000 0 >/dev/null
sleep 1
t0=$(now)
podman stop --time 10 "$name" >/dev/null
t1=$(now)
status=$(podman inspect --format '{{.State.ExitCode}}' "$name")
podman rm "$name" >/dev/null
awk -v t0="$t0" -v t1="$t1" -v s="$status" 'BEGIN { printf "podman stop: %.2f s, exit status %s\n", t1 - t0, s }'

echo
echo "| a busy loadpulse (1 1000000) under | quota | share measured | throttled periods |"
echo "| --- | --- | --- | --- |"
podman run --detach --network none --cpus 0.25 --name "$name" "$image:latest" 1 1000000 >/dev/null
pid=$(load_of "$name")
got=$(share "$pid")
echo "| podman run --cpus 0.25 | 25% | $got | $(throttled "$(cgroup_of "$pid")") |"
podman rm --force --time 0 "$name" >/dev/null

podman kube play --network none deploy/kubernetes/deployment.yaml >/dev/null
pid=$(load_of loadpulse-pod-0-loadpulse)
got=$(share "$pid")
echo "| the Deployment, limits.cpu 250m | 25% | $got | $(throttled "$(cgroup_of "$pid")") |"
podman kube down deploy/kubernetes/deployment.yaml >/dev/null

for quota in 20 50; do
	dir=/sys/fs/cgroup/cpu/loadpulse-bench-$$-$quota
	mkdir "$dir"
	echo 100000 >"$dir/cpu.cfs_period_us"
	echo $((quota * 1000)) >"$dir/cpu.cfs_quota_us"
	"$program" 1 1000000 >/dev/null &
	pid=$!
	echo "$pid" >"$dir/cgroup.procs"
	got=$(share "$pid")
	echo "| a cgroup, cpu.cfs_quota_us $((quota * 1000)) of 100000 | $quota% | $got | $(throttled "$dir") |"
	kill "$pid"
	wait "$pid" 2>/dev/null || true
	rmdir "$dir"
done
