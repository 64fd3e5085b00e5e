#!/usr/bin/env bash
# Runs one of the in-window benches (bench/BENCH.py) in a session of its own: a throw-away HOME
# and XDG directories, a session bus, an X server and an unlocked keyring, as the e2e suite has
# them. Called by bench/bridge_roundtrip.sh, bench/kmeans_command.sh and bench/clustering_page.sh.
#
#   bench/window_session.sh BENCH LIBPQ_TARGET BUILD_DIR [BENCH.py options]
#
# LIBPQ_TARGET "-" is a bench without a libpq side: BENCH.py then gets no --libpq.
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 BENCH LIBPQ_TARGET BUILD_DIR [BENCH.py options]" >&2
  exit 2
fi
bench="$1"
libpq_target="$2"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$(realpath "$3")"
shift 3
# The start-up bench needs no server; the others say so when PGQ_PG_ENV is missing.
[ -z "${PGQ_PG_ENV:-}" ] || export PGQ_PG_ENV="$(realpath "$PGQ_PG_ENV")"

scratch="$(mktemp -d -t pgq-bench.XXXXXX)"
cleanup() {
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    rm -rf "$scratch" 2>/dev/null && return
    sleep 0.5
  done
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/runtime" "$scratch/out"
chmod 700 "$scratch/runtime"

export HOME="$scratch/home"
export XDG_DATA_HOME="$scratch/home/.local/share"
export XDG_CONFIG_HOME="$scratch/home/.config"
export XDG_CACHE_HOME="$scratch/home/.cache"
export XDG_RUNTIME_DIR="$scratch/runtime"
export NO_AT_BRIDGE=1
# The e2e helpers that the bench borrows read these when they load.
export PGQ_E2E_BINARY="$build/pg-quenara-ml"
export PGQ_E2E_OUTDIR="$scratch/out"
export PGQ_E2E_SOURCE_DIR="$(cd "$here/.." && pwd)"
export PGQ_BENCH_OUTDIR="$scratch/out"

session='
set -u
eval "$(printf "\n" | gnome-keyring-daemon --unlock --components=secrets | sed "s/^/export /")"
exec /usr/bin/python3 "$0" "$@"
'
log="${TMPDIR:-/tmp}/pgq-$bench-session.log"
libpq_args=()
[ "$libpq_target" = "-" ] || libpq_args=(--libpq "$build/bench/$libpq_target")
set +e
dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1200x24" bash -c "$session" \
  "$here/$bench.py" --binary "$build/pg-quenara-ml" "${libpq_args[@]}" "$@" 2>"$log"
status=$?
set -e
if [ "$status" -ne 0 ]; then
  echo "$bench: failed; the session's error stream is in $log; its end:" >&2
  tail -n 20 "$log" >&2
fi
exit "$status"
