#!/usr/bin/env bash
# Builds the libFuzzer drivers against a clang build of the core with
# AddressSanitizer, UndefinedBehaviorSanitizer and coverage (build-fuzz/).
# Not part of the default build or of ctest.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
out="${root}/build-fuzz"

CC=clang CXX=clang++ cmake -S "${root}" -B "${out}" -G Ninja -DSV_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link -gline-tables-only" \
  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "${out}" -j "${JOBS:-6}" --target solvarien-core

flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
  -I"${root}/src" -I"${out}/generated" -I"${root}/test/src")
libs=("${out}/libsolvarien-core.a" $(pkg-config --libs libuv libsrtp2) -lssl -lcrypto -lflatbuffers -lpthread)

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  targets=(rtpPacket rtcpPacket newRtcpPacket channelSocket sctpPacket)
fi

for target in "${targets[@]}"; do
  extra=()
  if [ "${target}" = channelSocket ]; then
    extra=("${root}/test/src/Channel/ChannelTestHost.cpp" -lCatch2)
  fi
  clang++ "${flags[@]}" "${root}/fuzz/${target}.cpp" "${extra[@]}" "${libs[@]}" -o "${out}/fuzz-${target}"
  echo "built ${out}/fuzz-${target}"
done
