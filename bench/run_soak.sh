#!/usr/bin/env bash
# Builds what the soak needs and runs it:
#   bench/run_soak.sh [--minutes M] [bench_soak options]
# Default one hour; bench/run_soak.sh --minutes 5 is the short run.
# Three build jobs at most: the machine is often shared with other builds.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j3 --target bench_soak sim_encoder sim_studio sim_dxa_studio sim_qb17 sim_webio >/dev/null
exec build/bench/bench_soak "$@"
