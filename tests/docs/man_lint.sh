#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Lints every manual page in a directory with the formatters that man(1)
# uses, and checks that kelvo.1 documents each part of kelvo's command line.
# Usage: man_lint.sh DOC_DIR      Exit 77 when no formatter is installed.
set -u

dir=${1:?usage: man_lint.sh DOC_DIR}
shopt -s nullglob
pages=("$dir"/*.1)
((${#pages[@]} > 0)) || { echo "FAIL: no *.1 page in $dir"; exit 1; }

have() { command -v "$1" >/dev/null 2>&1; }
have groff || have mandoc || { echo "SKIP: neither groff nor mandoc is installed"; exit 77; }

passed=0 failed=0
fail() { failed=$((failed + 1)); printf 'FAIL: %s\n' "$*"; }

# lint NAME COMMAND...: the command must succeed and say nothing.
lint()
{
    local name=$1 out
    shift
    if out=$("$@" 2>&1) && [[ -z $out ]]; then
        passed=$((passed + 1))
    else
        fail "$name"
        printf '%s\n' "$out" | head -20
    fi
}

for page in "${pages[@]}"; do
    if have groff; then
        lint "groff -ww $page" groff -ww -man -z "$page"
    fi
    if have mandoc; then
        lint "mandoc lint $page" mandoc -T lint "$page"
    else
        echo "note: mandoc is not installed; $page checked with groff only"
    fi
    # What a reader on an 80-column terminal gets from man -l.
    if have man && have groff; then
        lint "man -l $page" env MANWIDTH=80 bash -c 'man --warnings=w -P cat -l "$1" 2>&1 >/dev/null' _ "$page"
    fi
done

# kelvo.1 is kelvo's only help: each option letter, command word and LED
# command name must appear in it.
kelvo=$dir/kelvo.1
if [[ -r $kelvo ]]; then
    missing=()
    optstring='dlnHS:f:c:Et:h:p:kIw:e:y:q:r:si:C:L:R:D:T:P'
    for letter in $(tr -d : <<<"$optstring" | fold -w1); do
        grep -q "\\\\-$letter\\b" "$kelvo" || missing+=("-$letter")
    done
    for word in dump diag pwr qor led adptucode \
        IsSystemAttentionSupported GetSystemAttentionList \
        SetSystemAttentionState GetSystemAttentionState IsIdentifySupported \
        GetIdentifyList SetIdentifyState GetIdentifyState \
        QOR_TRACE_FILE /var/log/qor/kelvo.trace QORD_HOST; do
        grep -qF -- "$word" "$kelvo" || missing+=("$word")
    done
    # and each long option, as the page writes it (\-\-name)
    for long in json help version host port timeout attempts 'retry\-delay' verbose strict output metrics; do
        grep -qF -- "\\-\\-$long" "$kelvo" || missing+=("--${long/\\/}")
    done
    for status in 0 1 50 52 55 56; do
        grep -qx "\\.B $status" "$kelvo" || missing+=("exit status $status")
    done
    if ((${#missing[@]} == 0)); then
        passed=$((passed + 1))
    else
        fail "kelvo.1 does not document: ${missing[*]}"
    fi
fi

echo "$passed passed, $failed failed"
((failed == 0))
