#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Checks that the C and C++ sources of the tree are laid out as .clang-format says.
# Exit 0 when they are; 1, naming each file and line, when not; 77 when clang-format is missing
# (scripts/deps.sh installs it).
#
#   scripts/check-format.sh             check
#   clang-format -i FILE...             then lay out what it names
#
# CLANG_FORMAT names another formatter binary. Its output varies between major versions; the
# tree follows Debian 12's clang-format 14.
set -uo pipefail

cd "$(dirname "$0")/.."

fmt=${CLANG_FORMAT:-}
if [[ -n $fmt ]]; then
    command -v "$fmt" >/dev/null || { echo "FAIL: CLANG_FORMAT=$fmt is not a command"; exit 1; }
else
    for candidate in clang-format-14 clang-format; do
        if command -v "$candidate" >/dev/null; then
            fmt=$candidate
            break
        fi
    done
fi
[[ -n $fmt ]] || { echo "SKIP: clang-format is not installed"; exit 77; }

# Every C and C++ source of the tree: the files git tracks, or in an unpacked source tarball every
# such file outside the build directories.
patterns=('*.c' '*.h' '*.cc' '*.cpp' '*.hpp')
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    mapfile -t files < <(git ls-files -- "${patterns[@]}")
else
    mapfile -t files < <(find . -path './build*' -prune -o -path ./debian -prune -o -type f \
        \( -name '*.c' -o -name '*.h' -o -name '*.cc' -o -name '*.cpp' -o -name '*.hpp' \) \
        -print | sort)
fi
((${#files[@]} > 0)) || { echo "FAIL: no C or C++ source found"; exit 1; }

if ! "$fmt" --dry-run --Werror "${files[@]}"; then
    echo "FAIL: $("$fmt" --version) would lay out the files above differently"
    exit 1
fi
echo "${#files[@]} files laid out as .clang-format says"
