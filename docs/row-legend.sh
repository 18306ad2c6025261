#!/usr/bin/env bash
# Makes docs/row-legend.png: the main view's two lists drawn on Qt's offscreen
# platform with one row per state a row can show (icon, background, timing
# bars), each labelled with its meaning. Needs a configured build in build/
# (scripts/run or scripts/test make one). Usage: docs/row-legend.sh [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/row-legend.png}
cmake --build build -j3 --target row_legend
QT_QPA_PLATFORM=offscreen build/ui/row_legend "$out"
