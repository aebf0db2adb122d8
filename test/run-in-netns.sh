#!/bin/sh
# Runs a command (the check runner with a tag) in fresh network, PID and
# mount namespaces: only loopback exists and is up, so outside peers
# (ffmpeg, the browser) see 127.0.0.1 as their only address and no port of
# the host or of another check can collide. The command is PID 1 there: when
# it ends, or when CTest kills it on a timeout, the kernel ends every process
# left in the namespace, so no peer outlives its check.
# Needs root (or CAP_SYS_ADMIN), as on the CI and developer machines.
set -eu
if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARGS...]" >&2
  exit 2
fi
exec unshare --net --pid --fork --kill-child --mount-proc \
  sh -c 'ip link set lo up && exec "$@"' sh "$@"
