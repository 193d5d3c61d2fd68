#!/usr/bin/env bash
# Smoke test of the real window: starts the workbench under a virtual X server (Vulkan through
# Mesa's software driver), lets it draw, takes a screenshot, checks that it is not blank, closes
# the window with SIGTERM (SDL turns it into a quit request) and checks the clean shutdown:
# exit status 0 and both per-user files written.
#   smoke_test.sh BINARY SCREENSHOT.png
set -euo pipefail
binary=$1
shot=$2

if [[ -z "${TESSAVAR_SMOKE_DISPLAY:-}" ]]; then
  exec env TESSAVAR_SMOKE_DISPLAY=1 xvfb-run -a -s "-screen 0 1600x1024x24" "$0" "$@"
fi

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
unset APPDATA USERPROFILE XDG_CONFIG_HOME
export HOME=$home

"$binary" >"$home/out.txt" 2>"$home/err.txt" &
app=$!

# The window appears, then give it a few frames to draw.
for _ in $(seq 1 100); do
  xdotool search --name "^Tessavar 1.00$" >/dev/null 2>&1 && break
  kill -0 "$app" 2>/dev/null || { echo "the program ended early:"; cat "$home/err.txt"; exit 1; }
  sleep 0.2
done
xdotool search --name "^Tessavar 1.00$" >/dev/null || { echo "no window titled 'Tessavar 1.00'"; exit 1; }
sleep 3

xwd -root -silent | convert xwd:- "$shot"
colours=$(convert "$shot" -format '%k' info:)
spread=$(convert "$shot" -colorspace Gray -format '%[fx:standard_deviation]' info:)
echo "screenshot $shot: $colours colours, grey spread $spread"
if (( colours < 16 )) || awk -v s="$spread" 'BEGIN { exit !(s < 0.02) }'; then
  echo "the screenshot is blank"
  exit 1
fi

kill -TERM "$app"
status=0
wait "$app" || status=$?
if (( status != 0 )); then
  echo "exit status $status after SIGTERM:"
  cat "$home/err.txt"
  exit 1
fi
folder=$home/.config/Brennimor/Tessavar
for f in tessavar.ini tessavar.tvs; do
  [[ -f $folder/$f ]] || { echo "missing $folder/$f after closing"; exit 1; }
done
grep -q '^\[TessavarDock\]\[Layout\]' "$folder/tessavar.ini" || { echo "no view layout in tessavar.ini"; exit 1; }
echo "closed cleanly; layout and recent projects saved"
