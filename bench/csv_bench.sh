#!/usr/bin/env bash
# CSV preview and import benches, each against its baseline in the same run.
#   bench/csv_bench.sh BUILD_DIR [SIZE_MIB [ROUNDS]]
# BUILD_DIR must hold bench/bench_csv (make bench_csv). SIZE_MIB is the large file's size
# (default 1024); ROUNDS how many times each import runs (default 3).
#
# (a) table_from_file through the dispatcher against psql -c "COPY ... FROM '<file>'" on the same
#     server and file, in ROUNDS pairs, each pair flipping which side goes first; prints both
#     means, their ratio, the ratio of every pair and how much psql's own time varied.
# (b) get_csv_first_rows on a 1 MiB and on the large file, each in a fresh process: median time
#     and peak resident memory.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:?usage: bench/csv_bench.sh BUILD_DIR [SIZE_MIB]}"
size_mib="${2:-1024}"
rounds="${3:-3}"
bench="$build/bench/bench_csv"
[ -x "$bench" ] || { echo "csv_bench: build $bench first (make bench_csv)" >&2; exit 1; }
psql_bin="$(command -v psql || echo /usr/lib/postgresql/15/bin/psql)"

work="$(mktemp -d "${TMPDIR:-/tmp}/pgq-csv-bench.XXXXXX")"
chmod 755 "$work"  # the server reads the files under its own user
cleanup() {
  "$root/scripts/test-postgres" stop "$work/pg.env" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

"$root/scripts/test-postgres" start "$work/pg.env" >/dev/null
# shellcheck disable=SC1091
. "$work/pg.env"
export PGHOST="$PGQ_PG_HOST" PGPORT="$PGQ_PG_PORT" PGUSER="$PGQ_PG_SUPERUSER"
export PGPASSWORD="$PGQ_PG_SUPERPASS" PGDATABASE=bench
"$psql_bin" -X -q -d postgres -c "CREATE DATABASE bench"

# Numbers and texts, some texts quoted with a delimiter and a doubled quote inside.
generate() {
  /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
path, limit = sys.argv[1], int(sys.argv[2])
with open(path, "w", encoding="utf-8", newline="\n") as out:
    out.write("n,x,t\n")
    written, n, batch = 6, 0, []
    while written < limit:
        n += 1
        text = f'"cliente {n}, ""zona"" {n % 97}"' if n % 5 == 0 else f"texto ñandú {n * 7919 % 100003}"
        line = f"{n},{n * 0.25:.2f},{text}\n"
        batch.append(line)
        written += len(line.encode())
        if len(batch) == 10000:
            out.write("".join(batch))
            batch = []
    out.write("".join(batch))
PY
  chmod 644 "$1"
}

small="$work/small.csv"
large="$work/large.csv"
generate "$small" $((1024 * 1024))
generate "$large" $((size_mib * 1024 * 1024))
echo "files: small $(stat -c %s "$small") bytes, large $(stat -c %s "$large") bytes"

now_us() { echo $(($(date +%s%N) / 1000)); }

time_psql_copy() {
  local table="$1"
  "$psql_bin" -X -q -c "CREATE TABLE $table (n integer, x real, t text)"
  local start end
  start="$(now_us)"
  "$psql_bin" -X -q -c "COPY $table FROM '$large' WITH (FORMAT csv, HEADER true)"
  end="$(now_us)"
  echo $((end - start))
}

time_app_import() {
  "$bench" import "$large" "$1" | awk '/^import_us/ {print $2}'
}

check_and_drop() {
  local rows
  rows="$("$psql_bin" -X -A -t -c "SELECT count(*) FROM $1")"
  "$psql_bin" -X -q -c "DROP TABLE $1"
  echo "$rows"
}

# One unmeasured import of each side first: it lays down the WAL segments that the measured
# rounds reuse, and brings the file and the program into memory.
for who in psql app; do
  if [ "$who" = psql ]; then time_psql_copy "t_warm_$who" >/dev/null
  else time_app_import "t_warm_$who" >/dev/null; fi
  "$psql_bin" -X -q -c "DROP TABLE t_warm_$who"
done

psql_total=0
app_total=0
expected=""
pair_ratios=""
psql_times=""
for round in $(seq "$rounds"); do
  # Each pair flips which side goes first, so drift in the machine's load hits both.
  order="psql app"
  [ $((round % 2)) -eq 0 ] && order="app psql"
  for who in $order; do
    table="t_${who}_$round"
    # Every import starts at the same place of the WAL's cycle: a checkpoint then falls at the
    # same point inside each one.
    "$psql_bin" -X -q -c "CHECKPOINT"
    if [ "$who" = psql ]; then
      us="$(time_psql_copy "$table")"; psql_total=$((psql_total + us)); psql_us="$us"
      psql_times="$psql_times $us"
    else us="$(time_app_import "$table")"; app_total=$((app_total + us)); app_us="$us"; fi
    rows="$(check_and_drop "$table")"
    [ -z "$expected" ] && expected="$rows"
    [ "$rows" = "$expected" ] || { echo "csv_bench: $table has $rows rows, not $expected" >&2; exit 1; }
    echo "import round $round $who: $((us / 1000)) ms ($rows rows)"
  done
  pair_ratios="$pair_ratios $(awk -v a="$app_us" -v p="$psql_us" 'BEGIN {printf "%.3f", a / p}')"
done
echo "import mean: psql COPY $((psql_total / rounds / 1000)) ms," \
  "table_from_file $((app_total / rounds / 1000)) ms," \
  "ratio $(awk -v a="$app_total" -v p="$psql_total" 'BEGIN {printf "%.3f", a / p}')"
echo "import ratio by pair:$pair_ratios"
# How much psql's own COPY varies from pair to pair: the noise under every pair's ratio.
psql_spread="$(echo "$psql_times" | tr ' ' '\n' | sed '/^$/d' | sort -n |
  awk 'NR == 1 {low = $1} {high = $1} END {printf "%.3f", high / low}')"
echo "psql COPY slowest / fastest: $psql_spread"
worst="$(echo "$pair_ratios" | tr ' ' '\n' | sort -n | tail -n 1)"

small_preview="$("$bench" preview "$small" 20)"
large_preview="$("$bench" preview "$large" 20)"
echo "preview $(basename "$small"): $(echo "$small_preview" | tr '\n' ' ')"
echo "preview $(basename "$large"): $(echo "$large_preview" | tr '\n' ' ')"
value() { echo "$1" | awk -v k="$2" '$1 == k {print $2}'; }
# bench/all gathers these lines; see bench/figures.py.
figure() {
  printf 'figure {"name": "%s", "ours": %s, "anchor": %s, "unit": "%s", "target": "%s"}\n' "$@"
}
figure "table_from_file ${size_mib} MiB vs psql COPY, mean of $rounds pairs" \
  "$(awk -v t="$app_total" -v r="$rounds" 'BEGIN {print t / r / 1e6}')" \
  "$(awk -v t="$psql_total" -v r="$rounds" 'BEGIN {print t / r / 1e6}')" s "≤ 1.10×"
figure "table_from_file vs psql COPY, worst of $rounds pairs" "$worst" 1 "×" "≤ 1.10×"
figure "psql COPY against itself, slowest of $rounds / fastest" "$psql_spread" 1 "×" "—"
figure "get_csv_first_rows ${size_mib} MiB vs 1 MiB, time" "$(value "$large_preview" median_us)" \
  "$(value "$small_preview" median_us)" µs "≈ 1×"
figure "get_csv_first_rows ${size_mib} MiB vs 1 MiB, peak memory" \
  "$(value "$large_preview" peak_rss_kib)" "$(value "$small_preview" peak_rss_kib)" KiB "≈ 1×"
