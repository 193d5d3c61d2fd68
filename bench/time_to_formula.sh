#!/usr/bin/env bash
# Time to a formula, as a user feels it: wall time of `tessavar run` on the two tuned example
# projects, five seeds, one and two processor threads, with the training R^2 of the best fit.
# Usage: bench/time_to_formula.sh [path/to/tessavar] [seeds...]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
binary="${1:-$root/build/tessavar}"
shift || true
seeds=("$@")
[[ ${#seeds[@]} -gt 0 ]] || seeds=(1 2 3 4 5)
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

r_squared() {  # R^2 of bestfit.csv (index,actual,predicted)
  awk -F, 'NR > 1 { a[NR] = $2; p[NR] = $3; s += $2; n++ }
           END { m = s / n; for (i in a) { r += (a[i] - p[i])^2; t += (a[i] - m)^2 }
                 printf "%.6f", 1 - r / t }' "$1"
}

printf "%-14s %7s %5s %9s %9s %10s %8s\n" project threads seed seconds cpu R2 generations
for project in product_sine nguyen7; do
  for threads in 1 2; do
    for seed in "${seeds[@]}"; do
      out="$work/$project-$threads-$seed"
      start=$(date +%s.%N)
      # cpu: processor seconds of the run (user + system), the wall time on an idle machine.
      /usr/bin/time -f "%U %S" -o "$out.time" "$binary" run "$root/examples/$project.tvp" \
        --seed "$seed" --threads "$threads" --device cpu --out "$out" > /dev/null 2> "$out.log"
      end=$(date +%s.%N)
      generations=$(grep -c '^Generation Complete: ' "$out.log" || true)
      printf "%-14s %7s %5s %9.3f %9.3f %10s %8s\n" "$project" "$threads" "$seed" \
        "$(echo "$end - $start" | bc)" "$(awk '{print $1 + $2}' "$out.time")" \
        "$(r_squared "$out/bestfit.csv")" "$generations"
    done
  done
done
