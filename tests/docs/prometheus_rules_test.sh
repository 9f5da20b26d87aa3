#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The alert rules of contrib/prometheus: promtool accepts them, their unit tests pass, and each
# alert has a test where it fires and one where it does not.
# Usage: prometheus_rules_test.sh DIR      Exit 77 when promtool is not installed.
set -u

dir=${1:?usage: prometheus_rules_test.sh DIR}
rules=$dir/kelvo.rules.yml tests=$dir/kelvo.rules.test.yml
command -v promtool >/dev/null 2>&1 || {
    echo "SKIP: promtool is not installed (Debian package prometheus)"
    exit 77
}

passed=0 failed=0
fail() { failed=$((failed + 1)); printf 'FAIL: %s\n' "$*"; }
run() {
    local out
    if out=$("$@" 2>&1); then
        passed=$((passed + 1))
    else
        fail "$*"
        printf '%s\n' "$out" | sed 's/^/    /'
    fi
}

run promtool check rules "$rules"
# promtool reads the rule files relative to the test file.
run promtool test rules "$tests"

# Each alert: at least one case expecting it and one expecting nothing ("alertname:" followed
# by something other than "exp_alerts:").
mapfile -t alerts < <(sed -n 's/^ *- alert: *\([A-Za-z0-9_]*\) *$/\1/p' "$rules")
((${#alerts[@]} > 0)) || fail "no alert found in $rules"
for a in "${alerts[@]}"; do
    read -r fires quiet < <(awk -v a="$a" '
        prev { if ($1 == "exp_alerts:") f++; else q++; prev = 0 }
        $1 == "alertname:" && $2 == a { prev = 1 }
        END { if (prev) q++; print f + 0, q + 0 }' "$tests")
    ((fires > 0)) || fail "$a: no test case where it fires"
    ((quiet > 0)) || fail "$a: no test case where it stays quiet"
    ((fires > 0 && quiet > 0)) && passed=$((passed + 1))
done

echo "$passed passed, $failed failed"
((failed == 0))
