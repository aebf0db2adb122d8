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
# Data-channel cases (datachannel-1k, datachannel-64k): a worker with two
# plain transports with SCTP, a data producer on one and a data consumer of it
# on the other (ordered, reliable), between two SCTP ends played by usrsctp
# in this process (in memory, packets carried as UDP on 127.0.0.1); 32 MiB in
# 1 KiB messages and 128 MiB in 64 KiB messages per run, the sender keeping
# at most 1.5 MB sent and not yet received (the worker forwards without
# back-pressure and drops what its 2 MB send buffer cannot take; a run where
# it did is printed as a "refused:" line); a line per case and
# worker build gives MB/s, the worker's CPU-s per GB and its share of a core,
# min/median/max, and each build's MB/s and CPU-s per GB over the first
# build's in the same round. About 1 minute per build with 5 rounds.
#   ROUNDS=n  rounds per case (default 5)
#   CASE=s    only the cases whose name contains s (e.g. streams-100x10,
#             datachannel)
#   LAUNCHERS="name=path,name=path"  data-channel cases only: run the same
#             rounds against the worker launchers of other builds (e.g. an
#             older commit's build-rel/solvarien-worker-launcher), in an
#             order that rotates each round; default this tree's launcher
#   DELAY_MS=d  data-channel cases only: a relay between the worker's
#             outbound transport and the receiving end holds every datagram
#             d ms in each direction (SV_BENCH_DELAY_MS)
#   CLOSE_EVERY_MS="n,m"  data-channel cases only: run each case also with a
#             second data consumer on the outbound transport closed and made
#             anew every n ms (then every m ms), so that the worker resets an
#             outgoing stream beside the bulk flow, and without closes as the
#             reference; a "run:" line per run gives the RE-CONFIG chunks the
#             worker sent (SV_BENCH_CLOSE_EVERY_MS)
#   MIB=n     data-channel cases only: n MiB per run in place of the cases'
#             sizes (SV_BENCH_TOTAL_MIB)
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

# The whole output is kept so that a failed check (e.g. a run with closes in
# which the worker reset nothing) is shown, not filtered away.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT

if ! SV_BENCH_ROUNDS="$ROUNDS" SV_BENCH_CASE="${CASE:-}" SV_BENCH_LAUNCHERS="${LAUNCHERS:-}" SV_TEST_LOG_LEVEL=none \
  SV_BENCH_DELAY_MS="${DELAY_MS:-${SV_BENCH_DELAY_MS:-}}" \
  SV_BENCH_CLOSE_EVERY_MS="${CLOSE_EVERY_MS:-${SV_BENCH_CLOSE_EVERY_MS:-}}" \
  SV_BENCH_TOTAL_MIB="${MIB:-${SV_BENCH_TOTAL_MIB:-}}" \
  build-rel/solvarien-worker-test "[workerbench]" | tee "$out" | grep --line-buffered -E '^(case|stall|refused|run)'; then
  grep -B2 -A12 -E 'FAILED|due to unexpected exception' "$out" >&2 || true
  exit 1
fi
