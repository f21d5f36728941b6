#!/usr/bin/env bash
# What Kestrel itself costs, counted by callgrind (deterministic, unlike the
# wall time of a shared machine). For one override run (the marginal cost of
# one more Render press), module start and the dialog's first open, prints:
#   - the plug-in side: instructions executed by the library and the standard
#     library it calls, without the host functions it calls;
#   - the host calls it makes, by kind (callgrind's own call counts of the
#     host's table functions);
#   - the growth of the plug-in side per 10x step of the scene.
# Sizes: render-settings keys at 20 post-effects, then post-effects at 500
# keys; the eleven listed post-effect types sit at the tail of each list.
# Settings: the defaults, every switch off, the node command on.
# The stand-in host's own instructions per run are shown beside them, for
# the host's sake only: they say nothing about the real host.
#   bench/callgrind.sh [--smoke] [--plot FILE.svg] [path/to/kestrel_bench]
# --smoke measures the smallest size with the defaults only; --plot also
# draws the plug-in side against keys and post-effects into FILE.svg with
# gnuplot (docs/benchmarks.svg is its picture at the commit of the table).
set -euo pipefail

smoke=0
plot=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --smoke) smoke=1; shift ;;
    --plot) plot="${2:?--plot needs a file}"; shift 2 ;;
    *) break ;;
  esac
done
if [[ -n $plot ]]; then
  command -v gnuplot >/dev/null || { echo "callgrind.sh: --plot needs gnuplot (tools/setup/install tests)" >&2; exit 2; }
  [[ $smoke == 0 ]] || { echo "callgrind.sh: --smoke measures too little to plot" >&2; exit 2; }
  plot_name="$plot"
  plot="$(readlink -f "$(dirname "$plot")")/$(basename "$plot")"
fi
bench="$(readlink -f "${1:-$(dirname "$0")/../build/default/bin/kestrel_bench}")"
plugin="$(readlink -f "${KESTREL_BENCH_PLUGIN:-$(dirname "$bench")/../plugins/kestrel/kestrel.so}")"
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is not installed" >&2; exit 2; }
[[ -x "$bench" && -f "$plugin" ]] || { echo "callgrind.sh: no $bench or $plugin" >&2; exit 2; }
export KESTREL_BENCH_PLUGIN="$plugin"
# Symbols are bound when the library loads, so the dynamic loader's work is
# never counted as the plug-in's.
export LD_BIND_NOW=1

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

keys_series=(50 500 5000 50000)
effects_series=(0 20 200 2000)
settings_list=(defaults off node)
if [[ $smoke == 1 ]]; then keys_series=(50); effects_series=(); settings_list=(defaults); fi

# Every measurement, one line each: NAME WHAT KEYS EFFECTS REPEAT SETTINGS.
# Runs are measured over $repeat presses, after one press that is not.
repeat=10
{
  for s in "${settings_list[@]}"; do
    for k in "${keys_series[@]}"; do echo "run-$s-$k-20 run $k 20 $repeat $s"; done
    for e in "${effects_series[@]}"; do echo "run-$s-500-$e run 500 $e $repeat $s"; done
  done
  echo "start start 50 20 1 defaults"
  echo "open open 50 20 1 defaults"
  echo "reopen reopen 50 20 1 defaults"
} | sort -u >"$work/runs"

measure() {  # NAME WHAT KEYS EFFECTS REPEAT SETTINGS
  # Costs and call counts are zeroed on entry to the measured function and
  # dumped (into NAME.cg.1) when it returns.
  valgrind --tool=callgrind --callgrind-out-file="$work/$1.cg" --zero-before=kestrel_bench_measured \
    --dump-after=kestrel_bench_measured --compress-strings=no --compress-pos=no \
    "$bench" --measure "$2" "$3" "$4" "$5" "$6" \
    >"$work/$1.log" 2>&1 || { echo "callgrind.sh: $1 failed:" >&2; cat "$work/$1.log" >&2; return 1; }
  # The plug-in side is what calls into the library cost, less what the
  # library's calls into the host cost (this also holds for host calls that
  # call back into the library).
  awk -v plugin="$plugin" -v host="$bench" '
    /^totals:/ { total = $2; next }
    /^ob=/ { ob = substr($0, 4); next }
    /^fn=/ { fnob = ob; next }
    /^cob=/ { cob = substr($0, 5); next }
    /^cfn=/ { cfn = substr($0, 5); next }
    /^calls=/ {
      split(substr($0, 7), a, " ")
      getline
      callee = cob == "" ? fnob : cob
      if (callee == plugin && fnob != plugin) in_cost += $2
      if (fnob == plugin && callee == host) {
        out_cost += $2
        kind = cfn; sub(/\(.*/, "", kind); sub(/^khost::/, "", kind)
        calls[kind] += a[1]
      }
      cob = ""
      next
    }
    END {
      print "plugin", in_cost - out_cost
      print "host", total - (in_cost - out_cost)
      for (k in calls) print k, calls[k]
    }' "$work/$1.cg.1" | awk -v n="$5" '{ printf "%s %.0f\n", $1, $2 / n }' >"$work/$1.sum"
}
export -f measure
export work bench plugin
xargs -P "$(nproc)" -L 1 bash -c 'measure "$@"' _ <"$work/runs"

value() { awk -v k="$2" 'BEGIN { v = 0 } $1 == k { v = $2 } END { print v }' "$work/$1.sum"; }
kinds() { cat "$work"/*.sum | awk '$1 != "plugin" && $1 != "host" { print $1 }' | sort -u; }

echo "Plug-in side per override run (instructions), host calls per run, and the stand-in host's own instructions"
printf '%-9s %6s %8s %10s %7s %11s %12s\n' settings keys effects plug-in growth host-calls host-side
for s in "${settings_list[@]}"; do
  for series in keys effects; do
    prev=""
    if [[ $series == keys ]]; then sizes=("${keys_series[@]}"); else sizes=("${effects_series[@]}"); fi
    for size in "${sizes[@]}"; do
      if [[ $series == keys ]]; then k=$size e=20; else k=500 e=$size; fi
      name="run-$s-$k-$e"
      p=$(value "$name" plugin)
      total=0
      for kind in $(kinds); do total=$(( total + $(value "$name" "$kind" | cut -d. -f1) )); done
      growth="-"
      if [[ -n "$prev" && $size -eq $(( prev_size * 10 )) ]]; then
        growth=$(awk -v a="$p" -v b="$prev" 'BEGIN { printf "%.2fx", a / b }')
      fi
      printf '%-9s %6s %8s %10s %7s %11s %12s\n' "$s" "$k" "$e" "$p" "$growth" "$total" "$(value "$name" host)"
      prev=$p prev_size=$size
    done
  done
done

for s in "${settings_list[@]}"; do
  echo
  echo "Host calls per run by kind, $s (keys/effects)"
  header=$(printf '%-34s' kind)
  columns=()
  for k in "${keys_series[@]}"; do columns+=("$k/20"); done
  for e in "${effects_series[@]}"; do [[ " ${columns[*]} " == *" 500/$e "* ]] || columns+=("500/$e"); done
  for c in "${columns[@]}"; do header+=$(printf ' %9s' "$c"); done
  echo "$header"
  for kind in $(kinds); do
    row=$(printf '%-34s' "$kind")
    seen=0
    for c in "${columns[@]}"; do
      n=$(value "run-$s-${c%/*}-${c#*/}" "$kind")
      [[ $n == 0 ]] || seen=1
      row+=$(printf ' %9s' "$n")
    done
    [[ $seen == 1 ]] && echo "$row"
  done
done

echo
echo "Module start, the dialog's first open, and an open after it was closed (plug-in side, instructions; host calls)"
for what in start open reopen; do
  p=$(value "$what" plugin)
  list=""
  total=0
  for kind in $(kinds); do
    n=$(value "$what" "$kind")
    [[ $n -gt 0 ]] && { list+=" $kind $n,"; total=$(( total + n )); }
  done
  case $what in start) label="module start" ;; open) label="first open" ;; *) label="later open" ;; esac
  printf '%-13s %8s instructions, %3s host calls; the stand-in host'"'"'s own: %s\n' "$label" "$p" "$total" \
    "$(value "$what" host)"
  echo "${list%,}" | fold -s -w 100 | sed 's/^ */    /; s/ *$//'

done

if [[ -n $plot ]]; then
  # One data file per series: size, then the plug-in side for each settings.
  for series in keys effects; do
    if [[ $series == keys ]]; then sizes=("${keys_series[@]}"); else sizes=("${effects_series[@]}"); fi
    for size in "${sizes[@]}"; do
      if [[ $series == keys ]]; then k=$size e=20; else k=500 e=$size; fi
      row="$size"
      for s in "${settings_list[@]}"; do row+=" $(value "run-$s-$k-$e" plugin)"; done
      echo "$row"
    done >"$work/$series.dat"
  done
  # One panel's three lines, one per settings.
  lines() {
    echo "plot \"$1\" using 1:2 with linespoints title \"defaults\"," \
      "\"\" using 1:3 with linespoints title \"every switch off\"," \
      "\"\" using 1:4 with linespoints title \"node command on\""
  }
  # A fixed size and font and no date, so the same counts draw the same file.
  gnuplot <<EOF
set terminal svg size 900,360 font "DejaVu Sans,12" noenhanced
set output "$plot"
set multiplot layout 1,2 title "Kestrel: instructions of the plug-in itself per override run (callgrind)"
set grid
set ylabel "instructions"
set format y "%.0f"
set yrange [0:*]
set offsets 0, 0, graph 0.08, 0
set logscale x
set key bottom right
set xlabel "render-settings keys (20 post-effects)"
$(lines "$work/keys.dat")
unset logscale x
set key top left
set xlabel "post-effects (500 keys)"
$(lines "$work/effects.dat")
unset multiplot
EOF
  echo
  echo "plot: $plot_name"
fi
