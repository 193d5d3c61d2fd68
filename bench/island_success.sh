#!/usr/bin/env bash
# Islands against one population at equal evaluations: how often a run finds y = x0*x1 + sin(x2)
# exactly (training error at or below 10^-6, the run's error threshold) with one island of
# population P, and with four islands of P/4 under mpirun, on the same seeds; and the share of
# the island runs' time spent exchanging with (and waiting for) the other islands, from their
# last log line. One boosting stage of 8 generations and tournaments of 4, so that one island
# succeeds in fewer than half of its runs. Then the exchange share once more on 50,000 rows,
# where a generation's scoring outweighs the exchange as it does on real tables. Not a test: it
# prints figures.
# Usage: bench/island_success.sh [build folder] [runs] [population P]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
runs="${2:-20}"
population="${3:-512}"
islands=4
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cp "$root/examples/product_sine.csv" "$work/"
make_project() {  # make_project FILE POPULATION
  cp "$root/examples/product_sine.tvp" "$1"
  "$build/tessavar" project set "$1" initialPopulation="$2" standardPopulation="$2" \
    generations=8 boostRounds=1 tournamentSize=4 > /dev/null
}
make_project "$work/one.tvp" "$population"
make_project "$work/island.tvp" $((population / islands))

mpirun=(mpirun --oversubscribe --bind-to none --mca btl self,vader
        --mca btl_vader_single_copy_mechanism none)
[[ $(id -u) -eq 0 ]] && mpirun+=(--allow-run-as-root)

found() {  # found LOG: 1 when a best training error (any island's) reached 10^-6
  grep -o 'Best Fit: [^ ]*' "$1" |
    awk '{ v = $3 + 0; if (m == "" || v < m) m = v } END { print (m != "" && m <= 1e-6) ? 1 : 0 }'
}
evaluations() {  # programs scored: population x generations run, from the log
  echo $(( $(grep -c '^Generation Complete: ' "$1") * $2 ))
}

one_ok=0 islands_ok=0 one_evals=0 islands_evals=0 one_time=0 islands_time=0
exchange_sum=0 talk_sum=0
# exchange: rank 0's time in exchanges, waiting for slower islands included; communication: the
# estimate of the exchanges' own cost (see README).
printf "%5s %12s %12s %9s %14s\n" seed one_island "${islands}_islands" exchange communication
for seed in $(seq 1 "$runs"); do
  start=$(date +%s.%N)
  "$build/tessavar" run "$work/one.tvp" --seed "$seed" --threads 1 --device cpu \
    --out "$work/one-$seed" > /dev/null 2> "$work/one-$seed.log"
  middle=$(date +%s.%N)
  "${mpirun[@]}" -np "$islands" "$build/tessavar-mpi" run "$work/island.tvp" --seed "$seed" \
    --threads 1 --device cpu --migrate-every 2 --migrants 2 --out "$work/isl-$seed" \
    > /dev/null 2> "$work/isl-$seed.log"
  end=$(date +%s.%N)
  a=$(found "$work/one-$seed.log") b=$(found "$work/isl-$seed.log")
  exchange=$(sed -n 's/^Islands: .*exchange .* s (\([0-9.]*\) %), .*/\1/p' "$work/isl-$seed.log")
  talk=$(sed -n 's/^Islands: .*communication .* s (\([0-9.]*\) %)$/\1/p' "$work/isl-$seed.log")
  one_ok=$((one_ok + a)) islands_ok=$((islands_ok + b))
  one_evals=$((one_evals + $(evaluations "$work/one-$seed.log" "$population")))
  islands_evals=$((islands_evals + $(evaluations "$work/isl-$seed.log" "$population")))
  exchange_sum=$(echo "$exchange_sum + $exchange" | bc)
  talk_sum=$(echo "$talk_sum + $talk" | bc)
  one_time=$(echo "$one_time + $middle - $start" | bc)
  islands_time=$(echo "$islands_time + $end - $middle" | bc)
  printf "%5s %12s %12s %8s%% %13s%%\n" "$seed" "$a" "$b" "$exchange" "$talk"
done
echo "population $population: one island found it in $one_ok of $runs runs" \
  "($one_evals programs scored, $one_time s)"
echo "$islands islands of $((population / islands)): found it in $islands_ok of $runs runs" \
  "($islands_evals programs scored, $islands_time s with mpirun's start)"
echo "island runs, mean share of the run: exchange $(echo "scale=1; $exchange_sum / $runs" | bc) %," \
  "communication $(echo "scale=1; $talk_sum / $runs" | bc) %"

# The same formula on 50,000 rows (inputs uniform in [-3, 3], fixed awk seed): the share of the
# exchange when each generation scores more than a few milliseconds.
awk 'BEGIN { srand(7); print "x0,x1,x2,x3,x4,y"
             for (i = 0; i < 50000; i++) {
               for (j = 0; j < 5; j++) x[j] = sprintf("%.6f", 6 * rand() - 3)
               printf "%s,%s,%s,%s,%s,%.6f\n", x[0], x[1], x[2], x[3], x[4], x[0] * x[1] + sin(x[2]) } }' \
  > "$work/large.csv"
make_project "$work/large.tvp" $((population / islands))
"${mpirun[@]}" -np "$islands" "$build/tessavar-mpi" run "$work/large.tvp" --data "$work/large.csv" \
  --seed 1 --threads 1 --device cpu --migrate-every 2 --migrants 2 > /dev/null 2> "$work/large.log"
echo "50,000 rows, $islands islands of $((population / islands)): $(grep '^Islands: ' "$work/large.log")"
