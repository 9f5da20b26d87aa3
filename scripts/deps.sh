#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Installs the Debian packages that building, testing and the demo need. As root it installs what
# is missing; otherwise it prints the one apt-get line to run and fails.
set -euo pipefail

packages=(
  cmake g++ make git
  libgtest-dev libgmock-dev
  libsocket-wrapper libnss-wrapper
  nlohmann-json3-dev
  python3 python3-jsonschema
  mandoc man-db
  bash-completion
  dpkg-dev file binutils
  build-essential debhelper lintian logrotate systemd
  python3 python3-jsonschema
  clang-14 libclang-rt-14-dev clang-format
  valgrind
  hyperfine time strace linux-perf
  tshark
  prometheus prometheus-node-exporter python3-prometheus-client
  graphviz
  stress-ng
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # wireshark-common asks whether users outside the wireshark group may capture: they may not.
  echo 'wireshark-common wireshark-common/install-setuid boolean false' | debconf-set-selections
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 "${missing[@]}" >/dev/null
else
  echo "Missing Debian packages. Run as root:" >&2
  echo "  apt-get update && apt-get install -y ${missing[*]}" >&2
  exit 1
fi
