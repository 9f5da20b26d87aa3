#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages the documented way (dpkg-buildpackage, in a copy of the tree),
# checks them with lintian --pedantic (any error or warning fails), installs kelvo and
# qord-sim, runs what they installed (kelvo against qord-sim under socket_wrapper, a SIGHUP
# reload, the trace file and its logrotate rule, the manual pages, the completion, the
# systemd units), then removes and purges both and checks that nothing of them is left.
#
#   scripts/check-package.sh
#
# Needs root for dpkg. It refuses to touch a system where either package is installed or where
# a file of them already exists, and it purges them on every exit path once it has installed
# them.
set -euo pipefail

die() { echo "check-package: $*" >&2; exit 1; }
step() { echo "== $* ($SECONDS s)"; }

root=$(cd "$(dirname "$0")/.." && pwd)
packages=(kelvo qord-sim)
[[ $(id -u) == 0 ]] || die "dpkg -i needs root; run this as root (for example on the CI machine)"
for tool in dpkg-buildpackage dpkg-parsechangelog dpkg-deb dpkg-query lintian man logrotate \
    systemd-analyze; do
    command -v "$tool" >/dev/null || die "$tool is not installed (scripts/deps.sh installs it)"
done
for lib in libsocket_wrapper.so libnss_wrapper.so; do
    [[ -z $(LD_PRELOAD=$lib /bin/true 2>&1) ]] || die "$lib not found; install libsocket-wrapper and libnss-wrapper"
done

work=$(mktemp -d /tmp/kelvo-pkg.XXXXXX) # short: socket_wrapper's paths must fit sun_path
installed=no
sim_pid=""
cleanup()
{
    local rc=$?
    [[ -n $sim_pid ]] && kill "$sim_pid" 2>/dev/null && wait "$sim_pid" 2>/dev/null
    if [[ $installed == yes ]]; then
        echo "check-package: purging the packages after a failure" >&2
        dpkg -P "${packages[@]}" >/dev/null 2>&1 || true
    fi
    rm -rf "$work"
    exit "$rc"
}
trap cleanup EXIT

pkg_status() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true; }
for p in "${packages[@]}"; do
    [[ $(pkg_status "$p") == *"ok not-installed" || -z $(pkg_status "$p") ]] ||
        die "$p is on this system already ($(pkg_status "$p")); purge it first (dpkg -P $p)"
done

step "building with dpkg-buildpackage"
# A copy of the tree as git sees it (uncommitted changes included, build directories left out),
# so that the build writes nothing into the tree and its parent.
mkdir "$work/src"
if git -C "$root" rev-parse --git-dir >/dev/null 2>&1; then
    git -C "$root" ls-files -z --cached --others --exclude-standard |
        tar -C "$root" --null --ignore-failed-read -T - -cf - 2>/dev/null | tar -C "$work/src" -xf -
else
    tar -C "$root" --exclude=./build --exclude='./build-*' --exclude='./obj-*' -cf - . |
        tar -C "$work/src" -xf -
fi
version=$(dpkg-parsechangelog -l "$work/src/debian/changelog" -S Version)
project=$(sed -n 's/^project(kelvo VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[[ $version == "$project" ]] || die "debian/changelog is at $version, CMakeLists.txt at $project"
arch=$(dpkg --print-architecture)
(cd "$work/src" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b) \
    >"$work/build.log" 2>&1 || { tail -n 40 "$work/build.log" >&2; die "dpkg-buildpackage failed"; }
changes=$work/kelvo_${version}_$arch.changes
for p in "${packages[@]}" kelvo-dbgsym qord-sim-dbgsym; do
    f=$work/${p}_${version}_$arch.deb
    [[ -f $f ]] || die "dpkg-buildpackage made no $(basename "$f")"
    echo "$(basename "$f")"
done

step "lintian --pedantic"
lintian --pedantic --fail-on error,warning "$changes" || die "lintian reports errors or warnings"
echo "lintian: no error, no warning"

step "checking the packages' contents"
# want PACKAGE PATH...: the package holds each path.
want()
{
    local p=$1 path
    shift
    for path; do
        grep -qx -- "$path" "$work/$p.list" || die "$p lacks $path"
    done
}
declare -A existed=()
for p in "${packages[@]}"; do
    dpkg-deb --fsys-tarfile "$work/${p}_${version}_$arch.deb" | tar -t | sed 's|^\./|/|; s|/$||; /^$/d' \
        >"$work/$p.list"
    while IFS= read -r path; do
        if [[ -e $path || -L $path ]]; then
            # A directory may be shared with other packages; a file must be new.
            [[ -d $path ]] || die "$path exists already; this check will not overwrite it"
            existed[$path]=1
        fi
    done <"$work/$p.list"
done
want kelvo /usr/bin/kelvo /usr/share/man/man1/kelvo.1.gz /usr/share/bash-completion/completions/kelvo \
    "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/wireshark/plugins/qord.lua" \
    /etc/logrotate.d/kelvo /var/log/qor /usr/share/doc/kelvo/copyright /usr/share/doc/kelvo/changelog.gz \
    /lib/systemd/system/kelvo-metrics.service /lib/systemd/system/kelvo-metrics.timer \
    /usr/share/kelvo/prometheus/kelvo.rules.yml
want qord-sim /usr/bin/qord-sim /usr/share/man/man1/qord-sim.1.gz /usr/share/man/man5/qord-fabric.5.gz \
    /lib/systemd/system/qord-sim@.service /usr/share/doc/qord-sim/fabric.md.gz \
    /usr/share/doc/qord-sim/fabric.schema.json /usr/share/doc/qord-sim/examples/cluster.json \
    /usr/share/doc/qord-sim/copyright
for f in /var/log/qor/kelvo.trace /var/log/qor/kelvo.trace.1 /var/log/qor/kelvo-metrics.trace \
    /var/lib/prometheus/node-exporter/qor_{links,devices,networks,consoles}.prom; do
    [[ ! -e $f ]] || die "$f exists already; removing kelvo would delete it"
done
echo "contents: ok"

step "installing"
installed=yes
dpkg -i "$work/kelvo_${version}_$arch.deb" "$work/qord-sim_${version}_$arch.deb"
for p in "${packages[@]}"; do
    [[ $(pkg_status "$p") == "install ok installed" ]] || die "dpkg reports '$(pkg_status "$p")' for $p"
done

step "running the installed programs"
set +e
out=$(QOR_TRACE_FILE=off /usr/bin/kelvo 2>/dev/null)
rc=$?
set -e
[[ $rc == 1 ]] || die "kelvo without arguments exited with $rc, expected 1"
grep -qx 'Usage options: ' <<<"$out" || die "kelvo printed no usage text"
[[ $(tail -n 1 <<<"$out") == 0 ]] || die "kelvo's usage text does not end with a line holding 0"
build=$(QOR_TRACE_FILE=off /usr/bin/kelvo --version | sed -n 's/^build: //p')
[[ $build == Release* && $build != *None* ]] || die "kelvo --version names the build '$build'"
/usr/bin/qord-sim --help | grep -q '^Usage: qord-sim' || die "qord-sim --help printed no usage"
for f in /usr/share/doc/qord-sim/examples/*.json; do
    /usr/bin/qord-sim --check --fabric "$f" >/dev/null || die "qord-sim --check refuses $f"
done
echo "kelvo usage and version, qord-sim --help and --check of the examples: ok"

# The installed pair on a private port 9293; kelvo traces to /var/log/qor as root does.
mkdir "$work/sw"
printf '127.0.0.1 localhost\n' >"$work/hosts"
wrapped=(env -u QOR_TRACE_FILE LD_PRELOAD="libsocket_wrapper.so libnss_wrapper.so"
    SOCKET_WRAPPER_DIR="$work/sw" SOCKET_WRAPPER_DEFAULT_IFACE=1 NSS_WRAPPER_HOSTS="$work/hosts"
    NSS_WRAPPER_HOSTNAME=mgmt01)
# dump_links STATUS LINES: kelvo dump -l ends with STATUS, printing LINES lines.
dump_links()
{
    local rc=0
    "${wrapped[@]}" timeout 30 /usr/bin/kelvo dump -l >"$work/out" 2>"$work/err" || rc=$?
    [[ $rc == "$1" && $(wc -l <"$work/out") == "$2" ]] ||
        die "kelvo dump -l: expected status $1 and $2 lines, got $rc and $(wc -l <"$work/out"): $(cat "$work/err")"
}
fabric=$work/fabric.json
cp /usr/share/doc/qord-sim/examples/cluster.json "$fabric"
"${wrapped[@]}" /usr/bin/qord-sim --fabric "$fabric" --ready-file "$work/ready" >/dev/null 2>"$work/sim.err" &
sim_pid=$!
# Ceilings of time, far above what a start or a reload takes (well under a second), not a number
# of looks, which a busy machine stretches.
end=$((SECONDS + 60))
until [[ -s $work/ready ]] || ! kill -0 "$sim_pid" 2>/dev/null || ((SECONDS >= end)); do sleep 0.1; done
[[ -s $work/ready && -n $(ls "$work/sw") ]] || die "qord-sim did not get ready: $(cat "$work/sim.err")"
dump_links 0 9
[[ -s /var/log/qor/kelvo.trace ]] || die "kelvo wrote no /var/log/qor/kelvo.trace"
echo "kelvo dump -l against qord-sim, trace in /var/log/qor: ok"

# Rotated twice, with a run between: the first rotation stays uncompressed for a writer that
# still has the file open, the next compresses it; kelvo starts a new file after each.
rotate() { logrotate -f -s "$work/logrotate.state" /etc/logrotate.d/kelvo || die "logrotate failed"; }
rotate
[[ -s /var/log/qor/kelvo.trace.1 && ! -e /var/log/qor/kelvo.trace ]] ||
    die "logrotate did not move kelvo.trace to kelvo.trace.1: $(ls /var/log/qor)"
dump_links 0 9
[[ -s /var/log/qor/kelvo.trace ]] || die "kelvo started no new trace file after the rotation"
rotate
[[ -s /var/log/qor/kelvo.trace.1 && -s /var/log/qor/kelvo.trace.2.gz ]] ||
    die "the second rotation left $(ls /var/log/qor)"
echo "logrotate rule: ok"

{ sed '$d' "$fabric"; echo ', "faults": {"EXT_LINK_TABLE": {"not_ready": true}}}'; } >"$work/next.json"
mv "$work/next.json" "$fabric"
kill -HUP "$sim_pid"
end=$((SECONDS + 60))
until grep -q "reloaded $fabric" "$work/sim.err" || ((SECONDS >= end)); do sleep 0.1; done
grep -q "reloaded $fabric" "$work/sim.err" || die "qord-sim did not reload on SIGHUP: $(cat "$work/sim.err")"
dump_links 52 0
"${wrapped[@]}" timeout 30 /usr/bin/kelvo qor -k >/dev/null || die "kelvo qor -k failed"
wait "$sim_pid" || die "qord-sim stopped with status $?"
sim_pid=""
echo "SIGHUP reload and exit request: ok"

step "manual pages, completion, systemd unit"
for page in "1 kelvo" "1 qord-sim" "5 qord-fabric"; do
    read -r section name <<<"$page"
    path=$(man -aw "$section" "$name" | grep -m1 "^/usr/share/man/man$section/$name\.$section\.gz$") ||
        die "man -w $section $name does not find the packaged page"
    MANWIDTH=80 man -P cat "$section" "$name" 2>/dev/null | grep -q "^NAME" || die "man $section $name does not render"
    echo "$path: ok"
done
reg=$(bash -c 'source /usr/share/bash-completion/completions/kelvo && complete -p kelvo')
[[ $reg == 'complete -F _kelvo kelvo' ]] || die "the installed completion registers '$reg'"
echo "completion: ok"
ln -s /lib/systemd/system/qord-sim@.service "$work/qord-sim@check.service"
out=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify "$work/qord-sim@check.service" 2>&1) && [[ -z $out ]] ||
    die "systemd-analyze verify qord-sim@.service: $out"
echo "qord-sim@.service: ok"
for unit in kelvo-metrics.service kelvo-metrics.timer; do
    out=$(SYSTEMD_LOG_LEVEL=notice systemd-analyze verify "/lib/systemd/system/$unit" 2>&1) && [[ -z $out ]] ||
        die "systemd-analyze verify $unit: $out"
done
# Most machines with the client have no daemon to ask: the timer waits to be enabled.
[[ ! -e /etc/systemd/system/timers.target.wants/kelvo-metrics.timer ]] ||
    die "installing kelvo enabled kelvo-metrics.timer"
grep -q '^ExecStart=-/usr/bin/kelvo --metrics .*--output /var/lib/prometheus/node-exporter/qor_links.prom dump -l$' \
    /lib/systemd/system/kelvo-metrics.service || die "kelvo-metrics.service does not write qor_links.prom"
echo "kelvo-metrics.service and .timer: ok"

step "removing, then purging"
# The timer's files, as a run leaves them, go with the package (where the node exporter is).
textfiles=(/var/lib/prometheus/node-exporter/qor_{links,devices,networks,consoles}.prom)
if [[ -d /var/lib/prometheus/node-exporter ]]; then
    printf '# EOF\n' | tee "${textfiles[@]}" >/dev/null
fi
dpkg -r "${packages[@]}"
for f in "${textfiles[@]}"; do
    [[ ! -e $f ]] || die "dpkg -r left $f, which the node exporter would go on serving"
done
[[ $(pkg_status kelvo) == "deinstall ok config-files" ]] || die "kelvo after dpkg -r: '$(pkg_status kelvo)'"
[[ -e /var/log/qor/kelvo.trace ]] || die "dpkg -r removed the trace file; only a purge should"
# A package without conffiles is gone after the removal already.
mapfile -t kept < <(for p in "${packages[@]}"; do [[ $(pkg_status "$p") == *config-files ]] && echo "$p"; done)
((${#kept[@]} == 0)) || dpkg -P "${kept[@]}"
installed=no
for p in "${packages[@]}"; do
    [[ $(pkg_status "$p") == *"not-installed" || -z $(pkg_status "$p") ]] || die "$p is still known: $(pkg_status "$p")"
    while IFS= read -r path; do
        [[ -n ${existed[$path]:-} ]] && continue
        [[ ! -e $path && ! -L $path ]] || die "$path is still there after dpkg -P"
    done <"$work/$p.list"
done
shopt -s nullglob
left=(/var/log/qor/kelvo.trace* /var/log/qor/kelvo-metrics.trac[e] /var/lib/prometheus/node-exporter/qor_{links,devices,networks,consoles}.pro[m])
((${#left[@]} == 0)) || die "the purge left ${left[*]}"
echo "nothing of $(cat "$work"/*.list | wc -l) paths is left"

echo "check-package: the kelvo and qord-sim packages passed"
