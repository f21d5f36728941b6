#!/usr/bin/env bash
# Instruction counts of the override run against its floor, per size, under
# callgrind (repeatable on a noisy machine). Prints a table of the run's and
# the floor's instructions per run, their ratio, and the growth from one size
# to the next.
#   bench/callgrind.sh [path/to/kestrel_bench]
set -euo pipefail
bench="${1:-$(dirname "$0")/../build/default/bin/kestrel_bench}"
repeat=20
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 2; }

count() {  # mode keys effects -> instructions per run
  local out
  out=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --toggle-collect=kestrel_bench_measured \
        "$bench" --measure "$1" "$2" "$3" "$repeat" 2>&1 | sed -n 's/.*Collected : *\([0-9]*\).*/\1/p')
  echo $(( out / repeat ))
}

printf '%-8s %-8s %14s %14s %7s %10s %10s\n' keys effects run floor ratio run-growth floor-growth
prev_run=0; prev_floor=0; prev_series=""; seen_effects_series=0
# Two series: keys at 20 post-effects, then post-effects at 500 keys.
for size in "50 20" "500 20" "5000 20" "50000 20" "500 0" "500 20" "500 200" "500 2000"; do
  read -r keys effects <<<"$size"
  if [[ $effects == 20 && $seen_effects_series != 1 ]]; then series=keys; else series=effects; fi
  [[ $effects == 0 ]] && seen_effects_series=1
  run=$(count run "$keys" "$effects")
  floor=$(count floor "$keys" "$effects")
  ratio=$(awk -v a="$run" -v b="$floor" 'BEGIN { printf "%.2f", a / b }')
  rg="-"; fg="-"
  if [[ $prev_run -gt 0 && "$series" == "$prev_series" ]]; then
    rg=$(awk -v a="$run" -v b="$prev_run" 'BEGIN { printf "%.1fx", a / b }')
    fg=$(awk -v a="$floor" -v b="$prev_floor" 'BEGIN { printf "%.1fx", a / b }')
  fi
  printf '%-8s %-8s %14s %14s %7s %10s %10s\n' "$keys" "$effects" "$run" "$floor" "$ratio" "$rg" "$fg"
  prev_run=$run; prev_floor=$floor; prev_series=$series
  [[ "$keys $effects" == "50000 20" ]] && prev_series=""
done
