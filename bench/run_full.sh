#!/usr/bin/env bash
# Builds what the full-scale benchmark needs and runs it:
#   bench/run_full.sh N M K [RATE] [bench_full options]
# (--baseline runs the bare forwarder bench/baseline_forwarder instead of zelk_ip)
# e.g. bench/run_full.sh 255 360 255 1000   or   bench/run_full.sh 10 10 10 200
# Three build jobs at most: the machine is often shared with other builds.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j3 --target bench_full baseline_forwarder zelk_ip sim_encoder sim_studio >/dev/null
exec build/bench/bench_full "$@"
