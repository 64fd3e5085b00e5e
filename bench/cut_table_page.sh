#!/usr/bin/env bash
# The column cut page bench (bench/cut_table_page.py) in a window session of its own.
#
#   scripts/test-postgres start /tmp/bench.env
#   make -C BUILD pg-quenara-ml
#   PGQ_PG_ENV=/tmp/bench.env bench/cut_table_page.sh BUILD [--sizes N,N,...] [--rounds R]
#   scripts/test-postgres stop /tmp/bench.env
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [cut_table_page.py options]" >&2
  exit 2
fi
exec "$(dirname "${BASH_SOURCE[0]}")/window_session.sh" cut_table_page - "$@"
