#!/usr/bin/env bash
# Drives the real workbench under Xvfb with xdotool, as a user would: imports a CSV file through
# the file dialog, opens the example project, changes the Population and Boosting settings, runs
# until "Stopped", shows Best Fit as predicted against actual values, opens and closes the About
# window in a 1000 x 700 window, saves the project, starts the program again, opens the project
# from "Recent" and checks that the settings came back; the window title follows the open
# project. Then, on a 1920 x 1200 screen, runs the project again and shows the "Model" view (also
# at 1000 x 700) and exports the model. A screenshot of every step is kept in the output folder.
#
#   e2e_window.sh <tessavar binary> <source folder> <output folder>
#
# Runs in a temporary HOME, so nothing of the real user's is read or written. The program tells
# where its widgets are (TESSAVAR_WIDGET_MAP) and mirrors its log (TESSAVAR_LOG_STDERR), so the
# clicks are aimed and the waits end on what the program says, not on fixed sleeps.
# E2E_KEEP=1 keeps the temporary folder (home, logs, widget map) for a look afterwards.
set -euo pipefail

binary=$(realpath "$1")
source_dir=$(realpath "$2")
shots=$3
mkdir -p "$shots"
rm -f "$shots"/*.png

work=$(mktemp -d /tmp/tessavar-e2e.XXXXXX)
xvfb_pid=""
app_pid=""
cleanup() {
  [[ -n $app_pid ]] && kill "$app_pid" 2>/dev/null || true
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  [[ -n ${E2E_KEEP:-} ]] || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "e2e: FAILED: $*" >&2
  shot "failure" || true
  for log in "$work"/app*.log; do
    [[ -f $log ]] && { echo "---- $log (last lines)" >&2; tail -n 30 "$log" >&2; }
  done
  exit 1
}

export HOME=$work/home
unset XDG_CONFIG_HOME APPDATA USERPROFILE
mkdir -p "$HOME"
cp "$source_dir/tests/fixtures/e2e_data.csv" "$HOME/data.csv"
mkdir -p "$HOME/example"  # a copy of the bundled example project, whose data path is relative
cp "$source_dir/examples/regression.tvp" "$source_dir/examples/regression.csv" "$HOME/example/"

# ---- X server on a free display ----------------------------------------------------------------
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1600x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=":$(head -n1 "$work/display")"
echo "e2e: display $DISPLAY, home $HOME"

step=0
shot() {
  step=$((step + 1))
  xwd -root -silent | convert xwd:- "$shots/$(printf '%02d' "$step")-$1.png"
}

# The program's window alone (when it is smaller than the screen).
shot_window() {
  step=$((step + 1))
  xwd -id "$window" -silent | convert xwd:- "$shots/$(printf '%02d' "$step")-$1.png"
}

expect_title() {
  local title=""
  for _ in $(seq 50); do
    title=$(xdotool getwindowname "$window")
    [[ $title == "$1" ]] && return 0
    sleep 0.1
  done
  fail "the window title is '$title', not '$1'"
}

# ---- the program ---------------------------------------------------------------------------------
run=0
window=""
start_program() {
  run=$((run + 1))
  app_log=$work/app$run.log
  rm -f "$work/map.txt"
  TESSAVAR_LOG_STDERR=1 TESSAVAR_WIDGET_MAP="$work/map.txt" "$binary" >"$app_log" 2>&1 &
  app_pid=$!
  window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Tessavar 1\.00$' | head -n1) ||
    fail "no window"
  wait_widget "menu/Project"
}

stop_program() {
  kill -TERM "$app_pid"  # SDL turns it into a quit event: the program shuts down in order
  local status=0
  for _ in $(seq 300); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$app_pid" 2>/dev/null && fail "the program did not end"
  wait "$app_pid" || status=$?
  app_pid=""
  [[ $status -eq 0 ]] || fail "the program ended with status $status"
}

# Centre of a named widget, from the map the program writes a few times a second.
widget_centre() {
  awk -F'\t' -v name="$1" '$1 == name { split($2, r, " "); printf "%d %d\n", (r[1] + r[3]) / 2, (r[2] + r[4]) / 2; found = 1 }
                           END { exit !found }' "$work/map.txt" 2>/dev/null
}

wait_widget() {
  for _ in $(seq 200); do
    widget_centre "$1" >/dev/null && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for '$1'"
    sleep 0.1
  done
  fail "widget '$1' did not appear"
}

wait_gone() {
  for _ in $(seq 200); do
    widget_centre "$1" >/dev/null || return 0
    sleep 0.1
  done
  fail "widget '$1' did not go away"
}

# A pop-up settles during its first frames: aim only when two readings of the map agree.
move_to() {
  wait_widget "$1"
  local x y previous=""
  for _ in $(seq 50); do
    read -r x y < <(widget_centre "$1") || true
    [[ "$x $y" == "$previous" ]] && break
    previous="$x $y"
    sleep 0.25
  done
  xdotool mousemove --window "$window" "$x" "$y"
  sleep 0.3
}

# Keys are held for a few frames: the window reads the key state once per frame, so a press
# and release between two frames would go unseen (typed text comes as events and is kept).
press() {
  local keys=("$@") k
  for k in "${keys[@]}"; do xdotool keydown "$k"; done
  sleep 0.15
  for ((k = ${#keys[@]} - 1; k >= 0; k--)); do xdotool keyup "${keys[k]}"; done
  sleep 0.15
}

click() {
  move_to "$1"
  xdotool click 1
  sleep 0.3
}

# Ctrl+click on a slider makes it a text field; the typed value replaces the old one.
set_slider() {
  move_to "$1"
  xdotool keydown ctrl
  sleep 0.15
  xdotool click 1
  sleep 0.5  # Ctrl must still be down in the frame that takes the click, also on a busy machine
  xdotool keyup ctrl
  sleep 0.3
  press ctrl a
  xdotool type --delay 40 "$2"
  press Return
  sleep 0.2
}

type_in_file_dialog() {
  wait_widget "FileDialog/Name"
  sleep 0.3
  xdotool type --delay 40 "$1"
  press Return
  wait_gone "FileDialog/Name"
}

wait_log() {
  local seconds=${2:-60}
  for _ in $(seq $((seconds * 10))); do
    grep -qF "tessavar log: $1" "$app_log" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended while waiting for '$1'"
    sleep 0.1
  done
  fail "log line '$1' did not appear"
}

i32_at() { od -An -t d4 -j "$2" -N 4 "$1" | tr -d ' '; }

# ---- 1. import a CSV file through the file dialog ------------------------------------------------
start_program
shot "start"
press ctrl m
wait_widget "FileDialog/Name"
shot "import-dialog"
type_in_file_dialog "data.csv"
wait_log "Data Loaded - $HOME/data.csv"
shot "data-loaded"

# ---- 2. open the example project; the import left unsaved changes, which are discarded -------------
press ctrl o
wait_widget "Open Dialog Warning/Cancel"
shot "open-warning"
click "Open Dialog Warning/Cancel"
type_in_file_dialog "$HOME/example/regression.tvp"
wait_log "Data Loaded - $HOME/example/regression.csv"
shot "example-opened"
expect_title "Tessavar 1.00 - regression.tvp"

# ---- 3. change the Population and Boosting settings ----------------------------------------------
click "toolbar/Population"
wait_widget "Population/OK"
set_slider "Standard Population" 128
set_slider "Initial Population" 150
set_slider "Generations" 8
shot "population-dialog"
click "Population/OK"
wait_gone "Population/OK"
click "toolbar/Boost"
wait_widget "Boosting/OK"
set_slider "Boost" 2
shot "boosting-dialog"
click "Boosting/OK"
wait_gone "Boosting/OK"

# ---- 4. run until the log says "Stopped" ---------------------------------------------------------
click "toolbar/Start"
wait_log "Stopped" 600
sleep 0.5
shot "run-stopped"
grep -qF "tessavar log: Generation Complete: " "$app_log" || fail "the run completed no generation"

# ---- 4b. Best Fit as predicted against actual values ---------------------------------------------
click "Best Fit/Predicted vs Actual"
wait_widget "plot/Best Fit Plot##against"
sleep 0.5
shot "best-fit-predicted-vs-actual"

# ---- 4c. at 1000 x 700 the About window fits inside the window and closes ------------------------
xdotool windowsize "$window" 1000 700
for _ in $(seq 50); do
  read -r _ _ < <(widget_centre "toolbar/About") && [[ $(xdotool getwindowgeometry "$window") == *"1000x700"* ]] && break
  sleep 0.1
done
sleep 0.5
click "toolbar/About"
wait_widget "About/Close"
sleep 0.5
read -r close_x close_y < <(widget_centre "About/Close")
((close_x > 0 && close_x < 1000 && close_y > 0 && close_y < 700)) ||
  fail "About's Close lies outside the 1000 x 700 window, at $close_x $close_y"
shot_window "about-1000x700"
click "About/Close"
wait_gone "About/Close"
shot_window "main-1000x700"
xdotool windowsize "$window" 1600 1024
sleep 1

# ---- 5. save the project -------------------------------------------------------------------------
press ctrl s
wait_widget "FileDialog/Name"
shot "save-dialog"
type_in_file_dialog "e2e-project"
project=$HOME/example/e2e-project.tvp  # Save starts beside the open project
for _ in $(seq 50); do [[ -f $project ]] && break; sleep 0.1; done
[[ -f $project ]] || fail "the project was not saved"
shot "saved"
expect_title "Tessavar 1.00 - e2e-project.tvp"
stop_program

# ---- 6. start again and open the project from "Recent" -------------------------------------------
start_program
shot "restart"
click "menu/Project"
wait_widget "Project/Recent"
read -r recent_x recent_y < <(widget_centre "Project/Recent")
xdotool mousemove --window "$window" "$recent_x" "$recent_y" click 1  # opens the sub-menu
wait_widget "Recent/$project"
read -r item_x item_y < <(widget_centre "Recent/$project")
xdotool mousemove --window "$window" "$item_x" "$recent_y"  # along the row, into the sub-menu
sleep 0.3
shot "recent-menu"
click "Recent/$project"
wait_log "Data Loaded - $HOME/example/regression.csv"
shot "reopened"

# ---- 7. the settings are back: OK in the Population dialog stores what it shows, and a second
#         save of them equals the first --------------------------------------------------------
click "toolbar/Population"
wait_widget "Population/OK"
shot "population-after-reopen"
click "Population/OK"
wait_gone "Population/OK"
press ctrl s
type_in_file_dialog "e2e-check"
check=$HOME/example/e2e-check.tvp
for _ in $(seq 50); do [[ -f $check ]] && break; sleep 0.1; done
[[ -f $check ]] || fail "the check project was not saved"
stop_program

cmp -s "$project" "$check" || fail "the reopened project differs from the saved one"
[[ $(i32_at "$check" 0) == 150 ]] || fail "Initial Population is $(i32_at "$check" 0), not 150"
[[ $(i32_at "$check" 4) == 128 ]] || fail "Standard Population is $(i32_at "$check" 4), not 128"
[[ $(i32_at "$check" 8) == 8 ]] || fail "Generations is $(i32_at "$check" 8), not 8"
[[ $(i32_at "$check" 64) == 2 ]] || fail "Boost is $(i32_at "$check" 64), not 2"

# ---- 8. the Model view after a run, at 1920 x 1200 and at 1000 x 700; Export Model... ------------
kill "$xvfb_pid" 2>/dev/null || true
wait "$xvfb_pid" 2>/dev/null || true
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1200x24 -nolisten tcp >"$work/xvfb-large.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "the 1920 x 1200 Xvfb did not start: $(cat "$work/xvfb-large.log")"
export DISPLAY=":$(head -n1 "$work/display")"

start_program
xdotool windowmove "$window" 0 0 windowsize "$window" 1920 1200
for _ in $(seq 50); do
  [[ $(xdotool getwindowgeometry "$window") == *"1920x1200"* ]] && break
  sleep 0.1
done
press ctrl o
type_in_file_dialog "$project"
wait_log "Data Loaded - $HOME/example/regression.csv"
click "tab/Model"
sleep 0.5
shot "model-before-run"
click "toolbar/Start"
wait_log "Stopped" 600
wait_log "Chosen Model: " 300  # the formula layer's summary ends the log
wait_widget "Model/Export"
sleep 0.5
shot "model-1920x1200"

click "Model/Export"
wait_widget "FileDialog/Name"
shot "model-export-dialog"
type_in_file_dialog "$HOME/model-export"
wait_log "Model Exported - $HOME/model-export"
for f in formula.txt front.csv formula.tex model.py model.cpp model.R boost_model.py boost_model.cpp \
  boost_model.R code_infix.txt boost_infix.txt statistics.csv bestfit.csv run.log; do
  [[ -s $HOME/model-export/$f ]] || fail "Export Model... wrote no $f"
done

xdotool windowsize "$window" 1000 700
for _ in $(seq 50); do
  [[ $(xdotool getwindowgeometry "$window") == *"1000x700"* ]] && break
  sleep 0.1
done
sleep 1
shot_window "model-1000x700"
stop_program

echo "e2e: passed; screenshots in $shots"
