#!/usr/bin/env bash
# Without a display the window program says so in one line and runs the bundled example project
# without the window, printing the model on standard output.
#   no_display_test.sh BINARY
set -euo pipefail
binary=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" "$binary" >"$work/out.txt" 2>"$work/err.txt" || status=$?
if (( status != 0 )); then
  echo "exit status $status"
  cat "$work/err.txt"
  exit 1
fi
lines=$(grep -c 'no display available' "$work/err.txt" || true)
[[ $lines == 1 ]] || { echo "expected one line saying there is no display, found $lines"; cat "$work/err.txt"; exit 1; }
grep -q 'data\["x' "$work/out.txt" || { echo "no model on standard output:"; cat "$work/out.txt"; exit 1; }
head -1 "$work/err.txt"
echo "model: $(wc -l <"$work/out.txt") lines"
