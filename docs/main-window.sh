#!/usr/bin/env bash
# Makes docs/main-window.png: zelk_ip at 1600x1000 under Xvfb on a busy
# application folder (five inputs, six outputs) fed by simulated studios and
# encoders, grabbed after a few seconds of traffic. Needs a build in build/ and the packages
# xvfb, xdotool and imagemagick. Usage: docs/main-window.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=${1:-$root/docs/main-window.png}
dir=$(mktemp -d /tmp/zelk-shot.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
mkdir -p "$dir/config/in" "$dir/config/out" "$dir/log/input" "$dir/log/output"
cp examples/demo/config/ZELK_IP.ini examples/demo/config/gui.txt "$dir/config/"

# output STEM PORT LABEL GROUPS ADDRESS ENABLED: the 43 lines of a TCP output.
output() {
  printf '%s\n' 127.0.0.1 "$2" "$3" "$4" "$5" "$6" 0 127.0.0.1 TA-Notify 0 127.0.0.1 49154 127.0.0.1 49154 0 0 \
    127.0.0.1 49154 127.0.0.1 49154 0 0 0 0 0 0 "" 1 COM1 9600 0 0 "" 1 0 0 0 0 0 0 0 0 "" >"$dir/config/out/$1.txt"
}
# input STEM LABEL PORT ENABLED PARTNER IS_MAIN UDP: the 35 lines of a UECP input routing by address.
input() {
  printf '%s\n' "$2" "" UECP "$3" "" 0 0.0.0.0 0 "" "$4" 49154 49153 0.0.0.0 0 0 0 "" 0 0 1 COM1 9600 \
    127.0.0.1 127.0.0.1 6668 6669 0 0 "$5" 5 "$6" 0 0 0 "$7" >"$dir/config/in/$1.txt"
}
output enc_1_berlin 24101 "Berlin 87.9" "PSN_10;NAT" 0001 1
output enc_2_hamburg 24102 "Hamburg 90.3" "PSN_10;NAT" 0002 1
output enc_3_munich 24103 "Munich 96.3" "PSN_30" 0003 1
output enc_4_cologne 24104 "Cologne 102.4" "PSN_30" 0004 1
output enc_5_leipzig 24199 "Leipzig 89.0" "PSN_40" 0005 1
output enc_6_spare 24106 "Spare" "PSN_50" 0006 0
input studio_a_main "Studio A main" 24010 1 studio_b_backup 1 0
input studio_b_backup "Studio A backup" 24011 1 studio_a_main 0 0
input studio_c_playout "Playout" 24012 1 "" 0 0
input studio_d_traffic "Traffic (UDP)" 24013 1 "" 0 1
input studio_e_archive "Archive" 24014 0 "" 0 0

ready() { # FILE: waits for READY ALL
  for _ in $(seq 100); do grep -q '^READY ALL' "$1" 2>/dev/null && return 0; sleep 0.1; done
  cat "$1"; return 1
}
build/tools/sim_encoder --record "$dir/encoder.txt" tcp:24101 tcp:24102,mode=delay,delay=40 \
  tcp:24103,mode=delay,delay=100 tcp:24104,mode=silent >"$dir/encoder-ready.txt" 2>&1 &
pids+=($!)
ready "$dir/encoder-ready.txt"

Xvfb :93 -screen 0 1600x1000x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
sleep 1
(cd "$dir" && DISPLAY=:93 exec "$root/build/ui/zelk_ip") >"$dir/zelk_ip.txt" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  window=$(DISPLAY=:93 xdotool search --onlyvisible --name 'ZELK_IP$' 2>/dev/null | head -1) && [ -n "$window" ] && break
  sleep 0.1
done
DISPLAY=:93 xdotool windowmove "$window" 0 0 windowsize "$window" "${ZELK_SHOT_WIDTH:-1600}" "${ZELK_SHOT_HEIGHT:-1000}"
DISPLAY=:93 xdotool key Num_Lock

studio() { # NAME ARGS...: a studio client that runs until stopped
  local name=$1; shift
  build/tools/sim_studio --record "$dir/$name.txt" --connect-timeout 20000 "$@" >"$dir/$name-ready.txt" 2>&1 &
  pids+=($!)
}
studio a --rate 60 --addr 0001-0004 --spread tcp:24010
studio c --rate 15 --addr 0001,0003,0005 tcp:24012
studio d --rate 5 --addr 0002 udp:24013
sleep "${ZELK_SHOT_SECONDS:-8}"
DISPLAY=:93 import -window "$window" "$out"
echo "$out from $dir"
