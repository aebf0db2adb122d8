#!/usr/bin/env bash
# Installs every build and test dependency from Debian's packages, then
# configures and builds the project. Safe to run again: each step checks
# what is already there.
set -euo pipefail

cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Catch2 3.x only exists in bookworm-backports. Enable that suite from the
# same mirror the system already uses, read from apt's own sources, so no
# host name is ever written down here.
enable_backports() {
  if grep -rqs 'bookworm-backports' /etc/apt/sources.list /etc/apt/sources.list.d/ 2>/dev/null; then
    return 0
  fi
  local uri=""
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    uri=$(awk '
      /^Types:/ { t = $0 }
      /^URIs:/ { u = $2 }
      /^Suites:/ { if ($0 ~ /bookworm( |$)/ && u !~ /security/) { print u; exit } }
    ' /etc/apt/sources.list.d/debian.sources)
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" && $3 == "bookworm" { print $2; exit }' /etc/apt/sources.list)
  fi
  if [ -z "$uri" ]; then
    echo "setup: cannot find the Debian mirror in apt's sources" >&2
    exit 1
  fi
  echo "deb ${uri} bookworm-backports main" | $SUDO tee /etc/apt/sources.list.d/bookworm-backports.list >/dev/null
}

PACKAGES=(
  build-essential g++ cmake ninja-build pkg-config
  libuv1-dev libssl-dev libsrtp2-dev
  libflatbuffers-dev flatbuffers-compiler
  libabsl-dev
  openssl
  # Outside peers of the media checks: an RTP sender/receiver, a WebRTC
  # browser driven headless, and `ip` to bring up loopback in the fresh
  # network namespace those checks run in.
  ffmpeg chromium iproute2
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
catch2_ok=0
if dpkg-query -W -f='${Status} ${Version}' catch2 2>/dev/null | grep -q 'install ok installed 3\.'; then
  catch2_ok=1
fi

if [ "${#missing[@]}" -gt 0 ] || [ "$catch2_ok" -eq 0 ]; then
  enable_backports
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  if [ "${#missing[@]}" -gt 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
  if [ "$catch2_ok" -eq 0 ]; then
    $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports catch2
  fi
fi

BUILD_TYPE="${BUILD_TYPE:-Debug}"
SANITIZE="${SANITIZE:-ON}"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE="$BUILD_TYPE" -DSV_SANITIZE="$SANITIZE"
cmake --build build
