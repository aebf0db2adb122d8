#!/usr/bin/env bash
# Builds the libFuzzer drivers against a clang build of the core with
# AddressSanitizer, UndefinedBehaviorSanitizer and coverage (build-fuzz/).
# Not part of the default build or of ctest.
#
# The core is optimised (-O1, with debug info and its assertions kept), as
# fuzzing practice does: unoptimised, the same minutes run several times fewer
# inputs. The SCTP stores' consistency walks stay on: they stop an input at
# the change that broke a store's counts, not later where it shows.
set -euo pipefail

if ! command -v clang++ >/dev/null; then
  echo "clang++ not found; on Debian 12: apt-get install clang libclang-rt-14-dev" >&2
  exit 1
fi

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${root}/build-fuzz"

# Quiet but for the line that says whether the consistency walks are in.
CC=clang CXX=clang++ cmake -S "${root}" -B "${out}" -G Ninja -DSV_SANITIZE=ON -DSV_CONSISTENCY_CHECKS=ON \
  -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DCMAKE_C_FLAGS_DEBUG="-O1 -g" \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" | { grep -F 'consistency checks' || true; }
cmake --build "${out}" -j "${JOBS:-6}" --target solvarien-core

flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
  -I"${root}/src" -I"${out}/generated" -I"${root}/test/src")
libs=("${out}/libsolvarien-core.a" $(pkg-config --libs libuv libsrtp2) -lssl -lcrypto -lflatbuffers -lpthread)

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(rtpPacket rtcpPacket newRtcpPacket channelSocket stunPacket sctpPacket producerConsumer iceServer
    congestionControl dtlsTransport sctpAssociation)
fi

for target in "${targets[@]}"; do
  extra=()
  if [ "${target}" = channelSocket ]; then
    extra=("${root}/test/src/Channel/ChannelTestHost.cpp" -lCatch2)
  elif [ "${target}" = producerConsumer ]; then
    # The checks' builders of control tables and their shared-context double.
    extra=("${root}/test/src/RTC/TestProducerConsumerHelpers.cpp" "${root}/test/src/Channel/ChannelTestHost.cpp"
      "${root}/test/src/mocks/MockShared.cpp" "${root}/test/src/mocks/MockBackoffTimerHandle.cpp"
      "${root}/test/src/mocks/MockChannelMessageRegistrator.cpp" -lCatch2)
  elif [ "${target}" = iceServer ] || [ "${target}" = congestionControl ] || [ "${target}" = dtlsTransport ] ||
    [ "${target}" = sctpAssociation ]; then
    # The checks' shared-context double (timers the driver fires itself).
    extra=("${root}/test/src/mocks/MockShared.cpp" "${root}/test/src/mocks/MockBackoffTimerHandle.cpp"
      "${root}/test/src/mocks/MockChannelMessageRegistrator.cpp" -lCatch2)
  fi
  clang++ "${flags[@]}" "${root}/fuzz/${target}.cpp" "${extra[@]}" "${libs[@]}" -o "${out}/fuzz-${target}"
  echo "built ${out}/fuzz-${target}"
done
