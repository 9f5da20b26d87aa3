#!/bin/bash
# Builds the kelvo Debian package from a configured build directory, installs
# it, checks the installed programs, manual page and completion, then removes
# it again and checks that its files are gone.
#
#   scripts/check-package.sh [BUILD_DIR]        (default: build)
#
# Needs root for dpkg. It refuses to touch a system where a kelvo package is
# already installed or where any file of the package already exists, and it
# removes the package on every exit path once it has installed it.
set -euo pipefail

die() { echo "check-package: $*" >&2; exit 1; }
step() { echo "== $*"; }

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
[[ -d $build ]] || die "no build directory $build (cmake --preset default && cmake --build --preset default)"
build=$(cd "$build" && pwd)
[[ -f $build/CPackConfig.cmake ]] || die "$build has no CPackConfig.cmake; configure it with CMake first"
[[ $(id -u) == 0 ]] || die "dpkg -i needs root; run this as root (for example on the CI machine)"
for tool in cpack dpkg dpkg-deb dpkg-query man; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done

work=$(mktemp -d /tmp/kelvo-pkg.XXXXXX)
installed=no
cleanup()
{
    local rc=$?
    if [[ $installed == yes ]]; then
        echo "check-package: removing the kelvo package after a failure" >&2
        dpkg -r kelvo >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT

pkg_status() { dpkg-query -W -f='${Status}' kelvo 2>/dev/null || true; }

if [[ $(pkg_status) == *" installed" ]]; then
    die "a kelvo package is installed already; remove it first (dpkg -r kelvo)"
fi

step "building the package from $build"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; die "cpack failed"; }
debs=("$work"/kelvo_*.deb)
[[ ${#debs[@]} == 1 && -f ${debs[0]} ]] || die "cpack made no single kelvo_*.deb in $work"
deb=${debs[0]}
echo "$deb"

step "checking the package's fields and contents"
[[ $(dpkg-deb -f "$deb" Package) == kelvo ]] || die "the package is not named kelvo"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 'libstdc\+\+6'; do
    re="(^|[ ,])$lib([ ,(]|\$)"
    [[ $depends =~ $re ]] || die "Depends ($depends) lacks ${lib//\\/}"
done
[[ -n $(dpkg-deb -f "$deb" Maintainer) ]] || die "the package has no maintainer"
# Files only: the directories a package creates are shared with others.
mapfile -t files < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -n 's|^\./|/|; /[^/]$/p')
printf '  %s\n' "${files[@]}"
for want in /usr/bin/kelvo /usr/share/man/man1/kelvo.1 /usr/share/bash-completion/completions/kelvo; do
    printf '%s\n' "${files[@]}" | grep -qx -- "$want" || die "the package lacks $want"
done
for f in "${files[@]}"; do
    case $f in
        /usr/bin/* | /usr/share/man/man1/* | /usr/share/bash-completion/completions/* | /usr/share/doc/kelvo/*) ;;
        *) die "the package holds $f, outside the places it should install to" ;;
    esac
    [[ ! -e $f && ! -L $f ]] || die "$f exists already; this check will not overwrite it"
done

step "installing"
installed=yes
dpkg -i "$deb"
[[ $(pkg_status) == "install ok installed" ]] || die "dpkg reports '$(pkg_status)' after installing"

step "running /usr/bin/kelvo without arguments"
set +e
out=$(QOR_TRACE_FILE=off /usr/bin/kelvo 2>/dev/null)
rc=$?
set -e
[[ $rc == 1 ]] || die "kelvo exited with $rc, expected 1"
grep -qx 'Usage options: ' <<<"$out" || die "kelvo printed no usage text"
[[ $(tail -n 1 <<<"$out") == 0 ]] || die "kelvo's usage text does not end with a line holding 0"
echo "usage text and status 1: ok"

if printf '%s\n' "${files[@]}" | grep -qx /usr/bin/qord-sim; then
    step "running /usr/bin/qord-sim --help"
    /usr/bin/qord-sim --help >"$work/sim-help" || die "qord-sim --help failed"
    [[ -s $work/sim-help ]] || die "qord-sim --help printed nothing"
    echo "qord-sim --help: ok"
else
    echo "SKIP: the package holds no /usr/bin/qord-sim yet; not checked"
fi

step "finding the manual pages"
# -a: a copy installed by hand under /usr/local may come first.
pages=$(man -aw kelvo) || die "man -w kelvo finds no page"
page=$(grep -m1 '^/usr/share/man/man1/kelvo\.1' <<<"$pages") ||
    die "man -w kelvo finds $pages, not the packaged page"
MANWIDTH=80 man -P cat kelvo 2>/dev/null | grep -q 'qord switch-fabric' ||
    die "man kelvo does not render the page"
echo "$page: ok"
if printf '%s\n' "${files[@]}" | grep -q '^/usr/share/man/man1/qord-sim\.1'; then
    page=$(man -w qord-sim) || die "man -w qord-sim finds no page"
    echo "$page: ok"
fi

step "loading the installed completion"
reg=$(bash -c 'source /usr/share/bash-completion/completions/kelvo && complete -p kelvo')
[[ $reg == 'complete -F _kelvo kelvo' ]] || die "the installed completion registers '$reg'"
echo "completion: ok"

step "removing"
dpkg -r kelvo
installed=no
[[ $(pkg_status) != *" installed" ]] || die "dpkg still reports kelvo as installed"
for f in "${files[@]}"; do
    [[ ! -e $f && ! -L $f ]] || die "$f is still there after dpkg -r"
done
echo "all ${#files[@]} files are gone"

echo "check-package: the kelvo package passed"
