#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Installs the build into a staging directory, as a package build would, and
# checks where each file lands. Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -u

cmake=${1:?usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR}
build=${2:?} src=${3:?}
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

if ! DESTDIR=$stage "$cmake" --install "$build" --prefix /usr >"$stage.log" 2>&1; then
    cat "$stage.log"
    rm -f "$stage.log"
    echo "0 passed, 1 failed"
    exit 1
fi
rm -f "$stage.log"

passed=0 failed=0
expect()
{
    if [[ -f $stage/$1 ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: /$1 was not installed"
    fi
}

expect usr/bin/kelvo
expect usr/share/bash-completion/completions/kelvo
shopt -s nullglob
for page in "$src"/doc/*.1; do
    expect "usr/share/man/man1/${page##*/}"
done
expect usr/share/doc/kelvo/kelvo-json.md
expect usr/share/doc/kelvo/kelvo-json.schema.json
for page in "$src"/doc/*.5; do
    expect "usr/share/man/man5/${page##*/}"
done
for fabric in "$src"/examples/*.json; do
    expect "usr/share/doc/kelvo/examples/${fabric##*/}"
done
# The Wireshark dissector: lib/wireshark/plugins, or lib/<multiarch>/wireshark/plugins when
# the build was configured for the prefix /usr (as Debian's is).
plugin=$(cd "$stage" && find usr/lib -path '*/wireshark/plugins/qord.lua' 2>/dev/null | head -1)
expect "${plugin:-usr/lib/wireshark/plugins/qord.lua}"

# Only manual pages go to man1 and man5 (doc/ also holds Markdown), and nothing goes
# anywhere a Debian package must not write.
while IFS= read -r f; do
    case $f in
        usr/bin/* | usr/share/man/man1/*.1 | usr/share/man/man5/*.5 | usr/share/bash-completion/completions/* | usr/share/doc/kelvo/*) ;;
        usr/lib/wireshark/plugins/qord.lua | usr/lib/*/wireshark/plugins/qord.lua) ;;
        *) failed=$((failed + 1)); echo "FAIL: unexpected file /$f" ;;
    esac
done < <(cd "$stage" && find . -type f -printf '%P\n' | sort)

if [[ -f $stage/usr/bin/kelvo && ! -x $stage/usr/bin/kelvo ]]; then
    failed=$((failed + 1))
    echo "FAIL: /usr/bin/kelvo is not executable"
fi

echo "$passed passed, $failed failed"
((failed == 0))
