#!/bin/sh
# SPDX-License-Identifier: MIT
# The rules and alerts of deploy/prometheus checked by promtool, and its
# unit tests of them run.  Without promtool the test is skipped (77), but
# under CI, which installs it, it fails.
cd "$(dirname "$0")" || exit 1
if ! command -v promtool >/dev/null; then
	echo "promtool is not installed (Debian's prometheus package)" >&2
	[ "${CI:-}" = true ] && exit 1
	exit 77
fi
promtool check rules ../../deploy/prometheus/loadpulse.rules.yaml ../../deploy/prometheus/loadpulse.alerts.yaml &&
    promtool test rules rules.test.yaml
