#!/usr/bin/env bash
# Forwarding benchmark of a whole worker process beside a raw UDP relay:
# builds an optimised tree without sanitizers (build-rel) and runs the hidden
# "[workerbench]" case, which prints CPU per forwarded packet, packets/s and
# the worker/relay ratio for 1 and 10 consumers. Pass RUNS=n to repeat.
# Ports: 127.0.0.1, 25000-25199.
set -euo pipefail

cd "$(dirname "$0")/.."

RUNS="${RUNS:-1}"

if [ ! -f build-rel/build.ninja ]; then
  cmake -S . -B build-rel -G Ninja -DCMAKE_BUILD_TYPE=Release -DSV_SANITIZE=OFF
fi
# Few jobs and a low priority: the machine may be shared.
nice ninja -C build-rel -j4 solvarien-worker-test solvarien-worker-launcher

for _ in $(seq "$RUNS"); do
  SV_TEST_LOG_LEVEL=none build-rel/solvarien-worker-test "[workerbench]" | grep '^consumers='
done
