#!/usr/bin/env bash
# The k-means command bench (bench/kmeans_command.py) in a window session of its own.
#
#   scripts/test-postgres start /tmp/bench.env
#   make -C BUILD pg-quenara-ml bench_kmeans_libpq
#   PGQ_PG_ENV=/tmp/bench.env bench/kmeans_command.sh BUILD [--rows N] [--rounds R] [--page-calls C]
#   scripts/test-postgres stop /tmp/bench.env
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [kmeans_command.py options]" >&2
  exit 2
fi
exec "$(dirname "${BASH_SOURCE[0]}")/window_session.sh" kmeans_command bench_kmeans_libpq "$@"
