#!/usr/bin/env bash
# Hot key to finished PNG of a 1920x1080 screen, end to end under Wine, against scrot on the
# same display. Prints the median of each over a number of runs. Needs scripts/setup and a
# Windows build (cmake --preset windows && cmake --build --preset windows).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=${RUNS:-15}
source "$ROOT/scripts/wine-env.sh"
wine_env_defaults
trap stop_wine_env EXIT
start_xvfb 1920x1080x24
prepare_prefix "$ROOT/build/wine/prefix-bench" ""
WORK=$(mktemp -d)
cp "${BUILD:-$ROOT/build/windows}/tivolen.exe" "$WORK/"
wine reg delete 'HKCU\Software\Quernwick\Tivolen2' /f >/dev/null 2>&1 || true
wine reg add 'HKCU\Software\Quernwick\Tivolen2' /v SNDCHK /d 0 /f >/dev/null 2>&1
(cd "$WORK" && wine ./tivolen.exe >/dev/null 2>&1 &)
for i in $(seq 1 100); do
  WID=$(xdotool search --name '^티볼렌$' 2>/dev/null | head -n1 || true)
  [ -n "$WID" ] && break
  sleep 0.1
done
[ -n "${WID:-}" ] || { echo "tivolen did not start"; exit 1; }
sleep 1
python3 - "$WORK" "$WID" "$RUNS" <<'PY'
import os, subprocess, sys, time, statistics
work, wid, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
def complete(path):
    try:
        with open(path, 'rb') as f:
            f.seek(-8, os.SEEK_END)
            return f.read() == b'IEND\xaeB`\x82'
    except OSError:
        return False
hot = []
for n in range(1, runs + 1):
    path = os.path.join(work, 'T-%03d.png' % n)
    t0 = time.perf_counter()
    subprocess.run(['xdotool', 'key', '--window', wid, 'Print'], check=True)
    while not complete(path):
        time.sleep(0.001)
    hot.append(time.perf_counter() - t0)
scrot = []
for n in range(runs):
    out = os.path.join(work, 'scrot-%d.png' % n)
    t0 = time.perf_counter()
    subprocess.run(['scrot', '-o', out], check=True)
    scrot.append(time.perf_counter() - t0)
print('tivolen hot key to PNG: median %.1f ms (min %.1f)' % (statistics.median(hot) * 1e3, min(hot) * 1e3))
print('scrot to PNG:           median %.1f ms (min %.1f)' % (statistics.median(scrot) * 1e3, min(scrot) * 1e3))
PY
rm -rf "$WORK"
