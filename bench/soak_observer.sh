#!/usr/bin/env bash
# Runs the real observer on a private X server, connected to the loopback
# stand-in, with a client's window in front and screen reading off, and
# reports its CPU use and resident memory from /proc over the run. The
# pointer is nudged every half minute, as a person at work would move it, so
# that a run longer than the idle limit still measures an observer that sees
# someone at the desk.
#   bench/soak_observer.sh [MINUTES] [BUILD_DIR]
set -euo pipefail
minutes=${1:-2}
build=${2:-build}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
sleep 1

cat > "$work/workspace.json" <<'JSON'
{"context": {"spaces": [{"id": "s1", "key": "acme", "name": "Acme Corporation", "private": false}], "tasks": []}}
JSON
port=$((20000 + RANDOM % 20000))
"$build/tests/support/qv-standin" --port "$port" --workspace "$work/workspace.json" >/dev/null 2>&1 &
sleep 0.5

mkdir -p "$work/data/app.pelmorin.desktop" "$work/run"
chmod 700 "$work/run"
cat > "$work/data/app.pelmorin.desktop/settings.json" <<JSON
{"server": "http://127.0.0.1:$port", "token": "tok", "observing": true, "auto": true, "ocr": false, "ai": false}
JSON

DISPLAY=$display xterm -T "Acme Corporation invoice" -e sleep $((minutes * 60 + 120)) &
sleep 1
HOME=$work XDG_DATA_HOME=$work/data XDG_RUNTIME_DIR=$work/run DISPLAY=$display NO_AT_BRIDGE=1 \
  OMP_THREAD_LIMIT=1 "$build/src/app/qv-observer" >/dev/null 2>&1 &
pid=$!
sleep 10
DISPLAY=$display xdotool search --name "Acme Corporation invoice" windowactivate >/dev/null 2>&1 || true

ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
start_cpu=$(cpu)
start=$(date +%s)
# One pixel there and back: synthetic input resets the server's idle time.
nudge() { DISPLAY=$display xdotool mousemove_relative -- "$1" 0 >/dev/null 2>&1 || true; }
echo "pointer nudged every 30 s (a person at work), so the observer never counts as away"
echo "minute rss_kib cpu_percent_of_one_core"
for ((m = 1; m <= minutes; m++)); do
  before=$(cpu)
  sleep 30
  nudge 1
  sleep 30
  nudge -1
  after=$(cpu)
  echo "$m $(rss) $(awk -v d=$((after - before)) -v t="$ticks" 'BEGIN {printf "%.3f", 100 * d / t / 60}')"
done
total=$(( $(cpu) - start_cpu ))
elapsed=$(( $(date +%s) - start ))
awk -v d="$total" -v t="$ticks" -v e="$elapsed" 'BEGIN {printf "whole run: %.3f%% of one core over %d s\n", 100 * d / t / e, e}'
