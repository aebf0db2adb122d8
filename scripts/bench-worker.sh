#!/usr/bin/env bash
# Forwarding benchmark of a whole worker process beside a raw UDP relay:
# builds an optimised tree without sanitizers (build-rel) and runs the hidden
# "[workerbench]" case. Cases: one Opus stream in bursts (1 and 10
# consumers), and 100 VP8-like streams of 1200-byte packets at 30 packets/s
# each with 1, 10 and 50 receiving transports (plus 50 streams x 50). Each
# round runs the worker, the relay sending from one socket and the relay
# sending from one socket per receiver, in turn; a line per case gives CPU
# per forwarded copy and the worker/relay ratios, min/median/max over the
# rounds. About 3 minutes with the default 5 rounds.
#   ROUNDS=n  rounds per case (default 5)
#   CASE=s    only the cases whose name contains s (e.g. streams-100x10)
# Ports: 127.0.0.1, 25000-25199 (the worker); the check's own sockets take
# ports the kernel picks.
set -euo pipefail

cd "$(dirname "$0")/.."

ROUNDS="${ROUNDS:-5}"

if [ ! -f build-rel/build.ninja ]; then
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DSV_SANITIZE=OFF
fi
# Few jobs and a low priority: the machine may be shared.
nice ninja -C build-rel -j4 solvarien-worker-test solvarien-worker-launcher

SV_BENCH_ROUNDS="$ROUNDS" SV_BENCH_CASE="${CASE:-}" SV_TEST_LOG_LEVEL=none \
  build-rel/solvarien-worker-test "[workerbench]" | grep '^case='
