#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Every source file of the tree carries the licence's SPDX line in its first comment.
set -euo pipefail
src=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
cd "$src"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 || { echo "not a git checkout; skipped"; exit 77; }
failed=0
while IFS= read -r f; do
    case $f in
        fuzz/corpus/*) continue ;;
        *.cpp | *.h | *.c | *.sh | *.py | *.lua | *.cmake | *.1 | *.5 | */CMakeLists.txt | CMakeLists.txt | Makefile | .ci/run | contrib/bash-completion/*) ;;
        *) continue ;;
    esac
    if ! head -n 3 "$f" | grep -q 'SPDX-License-Identifier: Apache-2.0'; then
        echo "FAIL: $f has no SPDX line in its first comment"
        failed=$((failed + 1))
    fi
done < <(git ls-files)
[ "$failed" -eq 0 ] && echo "spdx: every source file carries its licence line"
exit $((failed > 0))
