#!/usr/bin/env bash
# The clustering page bench (bench/clustering_page.py) in a window session of its own.
#
#   scripts/test-postgres start /tmp/bench.env
#   make -C BUILD pg-quenara-ml
#   PGQ_PG_ENV=/tmp/bench.env bench/clustering_page.sh BUILD [--rows N] [--rounds R]
#   scripts/test-postgres stop /tmp/bench.env
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [clustering_page.py options]" >&2
  exit 2
fi
exec "$(dirname "${BASH_SOURCE[0]}")/window_session.sh" clustering_page - "$@"
