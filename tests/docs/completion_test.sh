#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Drives the kelvo bash completion with scripted COMP_WORDS/COMP_CWORD and
# compares the offered words. Usage: completion_test.sh PATH/TO/completion
set -u

script=${1:?usage: completion_test.sh COMPLETION_SCRIPT}
[[ -r $script ]] || { echo "cannot read $script" >&2; exit 1; }
script=$(realpath "$script")

# Run from an empty directory holding a few files, so that a completion that
# fell back to file names would show them.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" && touch dump.json pwr-notes ./-f1 || exit 1
# Stored microcode images, and what is not one: a directory, another suffix.
mkdir -p images/20260301.ucode && touch images/20261120.ucode images/20261201.ucode \
    images/2026notes.txt || exit 1
# Host names for --host come from the file that bash reads for them.
printf '127.0.0.11 con-a.example\n127.0.0.13 con-c.example\n' >hosts
export HOSTFILE=$work/hosts

# shellcheck source=/dev/null
source "$script" || { echo "sourcing $script failed" >&2; exit 1; }
_kelvo_image_dir=$work/images

passed=0 failed=0

# check LINE EXPECTED [REST]: completes the word that ends LINE (an empty
# word when LINE ends in a blank), with REST as the words after the cursor.
# EXPECTED is the offered words in any order, blank-separated.
check()
{
    local line=$1 expected=$2 rest=${3:-}
    local -a before after
    read -r -a before <<<"$line"
    read -r -a after <<<"$rest"
    [[ $line == *' ' ]] && before+=("")
    COMP_WORDS=("${before[@]}" "${after[@]}")
    COMP_CWORD=$((${#before[@]} - 1))
    COMP_LINE="$line${rest:+ $rest}"
    COMP_POINT=${#line}
    COMPREPLY=()
    _kelvo kelvo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"

    local got want
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
    want=$(printf '%s\n' $expected | sort | xargs)
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        printf 'FAIL: "%s|%s"\n  expected: %s\n  got:      %s\n' \
            "$line" "${rest:+ $rest}" "$want" "$got"
    fi
}

leds='IsSystemAttentionSupported GetSystemAttentionList SetSystemAttentionState
      GetSystemAttentionState IsIdentifySupported GetIdentifyList
      SetIdentifyState GetIdentifyState'

# Command words, matched the way kelvo matches them.
check 'kelvo ' 'dump diag pwr qor led adptucode'
check 'kelvo d' 'dump diag'
check 'kelvo ad' 'adptucode'
check 'kelvo d' 'dump diag' '-l'
check 'kelvo x' ''

# Each command's own options, and nothing for a word kelvo would refuse.
check 'kelvo dump -' '-d -l -n -H'
check 'kelvo pwr -' '-S -E -f -c'
check 'kelvo diag -' '-t -f -c -h -p'
check 'kelvo qor -' '-k -s -I -w -e -y -f -c -h -p -q -r -i'
check 'kelvo led -' '-C -f -c -S -R -L'
check 'kelvo adptucode -' '-D -T -P'
check 'kelvo dumpall -' '-d -l -n -H'
check 'kelvo pwr -S 1 ' '-S -E -f -c'
check 'kelvo bogus -' ''
check 'kelvo led -f 2 -c 1 -C' '-C'

# Values of the options that have a fixed set.
check 'kelvo led -C ' "$leds"
check 'kelvo led -f 2 -C GetI' 'GetIdentifyList GetIdentifyState'
check 'kelvo led -CIs' '-CIsSystemAttentionSupported -CIsIdentifySupported'
check 'kelvo pwr -S ' '0 1'
check 'kelvo pwr -S1' '-S1'
check 'kelvo diag -t ' '0 1 2 3 4 5 6 7'
check 'kelvo diag -f 1 -t 3' '3'

# Free values: no file names, no options.
check 'kelvo pwr -f ' ''
check 'kelvo pwr -c d' ''
check 'kelvo led -S ' ''
check 'kelvo led -L ' ''
check 'kelvo adptucode -D d' ''
check 'kelvo diag -f 1 p' ''

# The stored images by their timestamps, as a separate or an attached value.
check 'kelvo adptucode -D 1 -T ' '20261120 20261201'
check 'kelvo adptucode -T 202612' '20261201'
check 'kelvo adptucode -T2026' '-T20261120 -T20261201'
check 'kelvo adptucode -P -T x' ''

# dump takes one table: once chosen, no table option is offered again.
check 'kelvo dump -l ' ''
check 'kelvo dump -l -' ''
check 'kelvo dumpall --json -nH -' ''
check 'kelvo dump -C -l -' '-d -l -n -H'
check 'kelvo dump --verbose -' '-d -l -n -H'
check 'kelvo pwr -E -' '-S -E -f -c'

# Long options, anywhere on the line, also before the command word.
longs='--json --help --version --host --port --timeout --attempts --retry-delay
       --deadline --jobs --verbose --strict --output --metrics --dot --table'
check 'kelvo --' "$longs"
check 'kelvo dump -l --re' '--retry-delay'
check 'kelvo --js' '--json'
check 'kelvo dump -l --me' '--metrics'
check 'kelvo --do' '--dot'
check 'kelvo --ta' '--table'
check 'kelvo --json ' 'dump diag pwr qor led adptucode'
check 'kelvo --port 9400 --verbose d' 'dump diag'
check 'kelvo --host con-a.example dump -' '-d -l -n -H'
check 'kelvo --host con-a.example led -C GetIdentifyS' 'GetIdentifyState'
check 'kelvo --host con-' 'con-a.example con-c.example'
check 'kelvo pwr --host=con-c' '--host=con-c.example'
check 'kelvo dump --port ' ''
check 'kelvo --timeout 5' ''
check 'kelvo --attempts ' ''
check 'kelvo --jobs ' ''
check 'kelvo dump -H --dea' '--deadline'
# --output takes a file name, as the next word or after =, and is no command word.
check 'kelvo --output du' 'dump.json'
check 'kelvo dump -l --output ' 'dump.json pwr-notes -f1 hosts images'
check 'kelvo --output=pw' '--output=pwr-notes'
check 'kelvo --output dump.json d' 'dump diag'

# Readline must not fall back to file names when the answer is empty.
reg=$(complete -p kelvo 2>&1)
if [[ $reg == 'complete -F _kelvo kelvo' ]]; then
    passed=$((passed + 1))
else
    failed=$((failed + 1))
    echo "FAIL: registration is '$reg', expected 'complete -F _kelvo kelvo'"
fi

# With the bash-completion package, the script is found by its lazy loader
# under the name of the command and answers the same.
framework=/usr/share/bash-completion/bash_completion
if [[ -r $framework ]]; then
    mkdir -p "$work/user/completions" && cp "$script" "$work/user/completions/kelvo"
    (
        set +u
        complete -r kelvo 2>/dev/null
        unset -f _kelvo
        # shellcheck source=/dev/null
        source "$framework" || exit 1
        BASH_COMPLETION_USER_DIR=$work/user
        _completion_loader kelvo
        reg=$(complete -p kelvo 2>&1)
        [[ $reg == 'complete -F _kelvo kelvo' ]] ||
            { echo "FAIL: after lazy loading the registration is '$reg'"; exit 1; }
        passed=0 failed=0
        check 'kelvo led -C Set' 'SetSystemAttentionState SetIdentifyState'
        check 'kelvo adptucode -' '-D -T -P'
        ((failed == 0))
    ) && passed=$((passed + 1)) || failed=$((failed + 1))
else
    echo "note: $framework not installed; checked with plain bash only"
fi

echo "$passed passed, $failed failed"
((failed == 0))
