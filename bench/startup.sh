#!/usr/bin/env bash
# The start-up bench (bench/startup.py) in a window session of its own.
#
#   make -C BUILD pg-quenara-ml bench_bare_window
#   bench/startup.sh BUILD [--rounds N]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BUILD_DIR [startup.py options]" >&2
  exit 2
fi
build="$1"
shift
exec "$(dirname "${BASH_SOURCE[0]}")/window_session.sh" startup - "$build" \
  --anchor "$(realpath "$build")/bench/bench_bare_window" "$@"
