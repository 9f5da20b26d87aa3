#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The metrics service's sandbox against what kelvo needs. Its system call filter, read the way
# systemd combines successive SystemCallFilter= lines (the first sets the kind of list, each next
# one adds to it or takes away from it), allows the calls of --output, the chown calls among them
# (a replaced file keeps the owner and group an administrator gave it) and nothing else of
# @privileged; a call it denies fails with EPERM, never kills with SIGSYS; the capability bounding
# set is CAP_CHOWN alone. systemd's own offline assessment of the unit is asked to agree. No
# running systemd is needed.
#
#   service_sandbox_test.sh UNIT-FILE
#
# Exits 77 where systemd-analyze is not installed.
set -euo pipefail

unit=$1
command -v systemd-analyze >/dev/null || { echo "systemd-analyze is not installed"; exit 77; }
fail() { echo "service_sandbox: $*" >&2; exit 1; }

# Every set that systemd-analyze knows, with its members (calls and sets), read once.
declare -A members=()
set_name=""
while IFS= read -r line; do
    case $line in
    @*) set_name=$line ;;
    "" | *"#"*) ;;
    *) [[ -z $set_name ]] || members[$set_name]+="${line// /} " ;;
    esac
done < <(systemd-analyze syscall-filter --no-pager 2>/dev/null)
[[ -n ${members[@system-service]:-} ]] || fail "systemd-analyze syscall-filter lists no @system-service"

# expand NAME: the system calls that a call or a set (@name, sets within it too) names.
expand()
{
    if [[ $1 != @* ]]; then
        echo "$1"
        return
    fi
    [[ -n ${members[$1]:-} ]] || fail "systemd-analyze knows no set $1"
    local w
    for w in ${members[$1]}; do expand "$w"; done
}

declare -A allowed=()
kind=""
while IFS= read -r line; do
    value=${line#SystemCallFilter=}
    if [[ -z $value ]]; then  # an empty assignment starts over
        allowed=()
        kind=""
        continue
    fi
    take=no
    if [[ $value == "~"* ]]; then
        take=yes
        value=${value#\~}
    fi
    [[ -n $kind ]] || kind=$([[ $take == yes ]] && echo deny || echo allow)
    [[ $kind == allow ]] || fail "the filter starts with a deny list; an allow list is the safer one"
    for item in $value; do
        for call in $(expand "${item%%:*}"); do
            if [[ $take == yes ]]; then unset "allowed[$call]"; else allowed[$call]=1; fi
        done
    done
done < <(grep '^SystemCallFilter=' "$unit")
[[ -n $kind ]] || fail "$unit has no system call filter"

# What --output does: a temporary file made, locked, given FILE's owner, group and mode, flushed
# and renamed; stale ones found and removed; and the chown calls of every kind.
for call in openat newfstatat statx flock fchown fchownat chown lchown fchmod fsync renameat2 \
    rename unlinkat unlink getdents64 lseek read write socket connect; do
    [[ -n ${allowed[$call]:-} ]] || fail "the filter denies $call, which kelvo needs"
done
declare -A chown_calls=()
for call in $(expand @chown); do chown_calls[$call]=1; done
for call in $(expand @privileged); do
    [[ -n ${chown_calls[$call]:-} || -z ${allowed[$call]:-} ]] ||
        fail "the filter allows $call, of @privileged, which kelvo does not need"
done

grep -qx 'SystemCallErrorNumber=EPERM' "$unit" ||
    fail "a denied call kills the service (SIGSYS): SystemCallErrorNumber=EPERM is missing"
caps=$(sed -n 's/^CapabilityBoundingSet=//p' "$unit" | tail -n 1)
[[ $caps == CAP_CHOWN ]] || fail "the capability bounding set is '$caps', not CAP_CHOWN alone"

# systemd's reading of the same lines, where this systemd-analyze can assess a unit file offline.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$unit" "$work/"
if assessed=$(cd "$work" && SYSTEMD_LOG_LEVEL=err systemd-analyze security --offline=true \
    --no-pager "$(basename "$unit")" 2>/dev/null); then
    grep -q 'SystemCallFilter=~@privileged .*@privileged is included (e.g. chown is allowed)' \
        <<<"$assessed" || fail "systemd reads the filter otherwise: $(grep '~@privileged' <<<"$assessed")"
    echo "systemd's offline assessment agrees"
else
    echo "no offline assessment with this systemd-analyze"
fi
echo "service_sandbox: ok"
