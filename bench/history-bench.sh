#!/usr/bin/env bash
# The capture history's two figures under Wine on a 1920x1080 screen: what one history entry
# adds to a capture (thumbnail, its PNG, the record appended and flushed, with the history at
# its 1,000 entries) and how long "캡쳐 기록" takes to open over 1,000 entries
# (bench/win/history_bench.cpp).
#   bench/history-bench.sh [RUNS]        default 200 entries measured
# Needs scripts/setup and a Windows build (cmake --preset windows && cmake --build --preset windows).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build/windows}
[ -f "$BUILD/bench/history_bench.exe" ] || { echo "missing $BUILD/bench/history_bench.exe: build the windows preset first" >&2; exit 1; }
source "$ROOT/scripts/lib/wine-env.sh"
wine_env_defaults
trap stop_wine_env EXIT
echo "machine: $(nproc) cores; load: $(uptime | sed 's/.*load average: //')"
start_xvfb "1920x1080x24"
prepare_prefix "$ROOT/build/wine/prefix-bench" ""
wine "$BUILD/bench/history_bench.exe" "${1:-200}" </dev/null 2>${BENCH_STDERR:-/dev/null}
