#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs all of them at once for SECONDS each.
#   fuzz/run.sh SECONDS [--build-dir DIR]
# Corpora grow in fuzz/corpus-run/<target> (seeded from fuzz/corpus/<target>); crashes are
# written there too. Prints the executions and findings of each target.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-60}"
build="$root/build-fuzz"
if [[ "${2:-}" == "--build-dir" ]]; then
  build="$3"
else
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_COMPILER=clang-14 \
    -DTESSAVAR_BUILD_UI=OFF -DTESSAVAR_BUILD_TESTS=OFF -DTESSAVAR_BUILD_BENCH=OFF >/dev/null
  cmake --build "$build" --target fuzz_csv_reader fuzz_project_file fuzz_state_file -j2
fi

targets=(csv_reader project_file state_file)
pids=()
for t in "${targets[@]}"; do
  run="$here/corpus-run/$t"
  mkdir -p "$run"
  cp -n "$here/corpus/$t/"* "$run/" 2>/dev/null || true
  (cd "$run" && "$build/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -max_len=65536 \
      -rss_limit_mb=2048 "$run" >"$here/corpus-run/$t.log" 2>&1) &
  pids+=($!)
done
status=0
for i in "${!targets[@]}"; do
  wait "${pids[$i]}" || status=1
done
for t in "${targets[@]}"; do
  log="$here/corpus-run/$t.log"
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  crashes=$(ls "$here/corpus-run/$t" | grep -c -E '^(crash|leak|timeout|oom)-' || true)
  echo "$t: $execs executions, $crashes findings (log: $log)"
done
exit $status
