#!/usr/bin/env bash
# The bridge round-trip bench (bench/bridge_roundtrip.py) in a window session of its own.
#
#   scripts/test-postgres start /tmp/bench.env
#   make -C BUILD pg-quenara-ml bench_libpq_roundtrip
#   PGQ_PG_ENV=/tmp/bench.env bench/bridge_roundtrip.sh BUILD [--runs N] [--warmup W] [--rounds R]
#   scripts/test-postgres stop /tmp/bench.env
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [bridge_roundtrip.py options]" >&2
  exit 2
fi
exec "$(dirname "${BASH_SOURCE[0]}")/window_session.sh" bridge_roundtrip bench_libpq_roundtrip "$@"
