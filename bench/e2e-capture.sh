#!/usr/bin/env bash
# Hot key to finished PNG, end to end under Wine, at each screen size given (default 1920x1080
# and 3840x2160), with the benchmarks' synthetic desktop on the screen, against scrot on the
# same display and the floor pieces on that same screen:
# the screen grab alone, reading the pixels out, the single-stream deflate and the banded writer
# on every core (bench/win/capture_floor.cpp). Also the program's peak working set during one
# capture, read from outside (VmHWM, reset just before the press), beside the frame's 24-bit size.
# Then capture mode 6: hot key to the frozen screen shown (a pixel of the screen read until it is
# the darkened picture), and flameshot's "flameshot gui" to its own darkened screen beside it when
# Debian's flameshot is installed; the working set while selecting; and under Wine the pointer
# move to redrawn frame of the selection window (capture_floor.exe --selection).
# Last, with "캡쳐 후 편집" on, hot key to the editor's window on the screen, and the working set
# while an editor holds the capture, beside the frame's 32-bit size.
#   bench/e2e-capture.sh [WxH ...]        RUNS=15 presses per size
# Needs scripts/setup and a Windows build (cmake --preset windows && cmake --build --preset windows).
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
RUNS=${RUNS:-15}
BUILD=${BUILD:-$ROOT/build/windows}
SIZES=("$@")
[ ${#SIZES[@]} -gt 0 ] || SIZES=(1920x1080 3840x2160)
for f in "$BUILD/tivolen.exe" "$BUILD/bench/capture_floor.exe"; do
  [ -f "$f" ] || { echo "missing $f: build the windows preset first" >&2; exit 1; }
done
source "$ROOT/scripts/lib/wine-env.sh"
wine_env_defaults
WORK=$(mktemp -d)
trap 'stop_wine_env; rm -rf "$WORK"' EXIT
cp "$BUILD/tivolen.exe" "$BUILD/bench/capture_floor.exe" "$WORK/"

# The Linux process of our tivolen.exe: the one whose Wine prefix is ours (other Wine prefixes
# on the machine may run a tivolen.exe of their own).
# Of a launcher and the program, the program is the one holding the most memory.
tivolen_pid() {
  local p rss best= most=-1
  for p in $(pgrep -f 'tivolen\.exe' || true); do
    { tr '\0' '\n' < "/proc/$p/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX" || continue
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$p/status" 2>/dev/null || true)
    if [ -n "$rss" ] && [ "$rss" -gt "$most" ]; then most=$rss best=$p; fi
  done
  [ -n "$best" ] && echo "$best"
}

# Starts tivolen.exe from $WORK and waits for its main window: WID (the X window) and PID (the
# Linux process) are set, or it says why not and fails.
start_tivolen() {
  (cd "$WORK" && exec wine ./tivolen.exe >/dev/null 2>&1 </dev/null &)
  WID=
  for _ in $(seq 1 200); do
    WID=$(xdotool search --name '^티볼렌$' 2>/dev/null | head -n1 || true)
    [ -n "$WID" ] && break
    sleep 0.1
  done
  [ -n "$WID" ] || { echo "tivolen did not start"; return 1; }
  sleep 1
  PID=$(tivolen_pid) || { echo "no Linux process found for tivolen.exe"; return 1; }
}

# Capture mode 6 on the screen already prepared: the program started afresh with "AREA" 6.
selection_bench() {
  local width=$1 height=$2
  wine reg add 'HKCU\Software\Quernwick\Tivolen2' /v AREA /d 6 /f >/dev/null 2>&1
  start_tivolen || return 1
  local flameshot=
  command -v flameshot >/dev/null && flameshot=flameshot
  python3 - "$WID" "$RUNS" "$PID" "$width" "$height" "$flameshot" <<'PY'
import ctypes, os, subprocess, sys, time, statistics
wid, runs, pid = sys.argv[1], int(sys.argv[2]), sys.argv[3]
width, height, flameshot = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
x = ctypes.CDLL('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x.XDestroyImage.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
def pixel(px, py):
    img = x.XGetImage(d, root, px, py, 1, 1, 0xFFFFFFFF, 2)
    v = x.XGetPixel(img, 0, 0) & 0xFFFFFF
    x.XDestroyImage(img)
    return v
# Probe points far from the pointer (crosshair, magnifier) with a bright colour, read before.
subprocess.run(['xdotool', 'mousemove', '40', '40'], check=True)
time.sleep(0.3)
probes = []
for fx in (0.5, 0.7, 0.3, 0.9):
    for fy in (0.5, 0.7, 0.3, 0.9):
        px, py = int(width * fx) + 7, int(height * fy) + 3
        v = pixel(px, py)
        if all(((v >> s) & 0xFF) >= 16 for s in (0, 8, 16)):
            probes.append((px, py, v))
probes = probes[:3]
if not probes:
    sys.exit('selection: no bright pixel to watch on this screen')
def shown():
    return all(pixel(px, py) != v for px, py, v in probes)
def restored():
    return all(pixel(px, py) == v for px, py, v in probes)
def timed(start, until, limit=10.0):
    t0 = time.perf_counter()
    start()
    while not until():
        if time.perf_counter() - t0 > limit:
            return None
        time.sleep(0.0005)
    return time.perf_counter() - t0
def status(field):
    with open('/proc/%s/status' % pid) as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1]) * 1024
    return 0
press = lambda: subprocess.run(['xdotool', 'key', '--window', wid, 'Print'], check=True, stderr=subprocess.DEVNULL)
escape = lambda: subprocess.run(['xdotool', 'key', 'Escape'], check=True, stderr=subprocess.DEVNULL)
def one():
    t = timed(press, shown)
    escape()
    timed(lambda: None, restored)
    time.sleep(0.2)
    return t
one()  # first use: not counted
ours = [t for t in (one() for _ in range(runs)) if t is not None]
ms = lambda v: v * 1e3
print('tivolen hot key to frozen screen:   median %7.1f ms (min %7.1f), %d of %d shown'
      % (ms(statistics.median(ours)), ms(min(ours)), len(ours), runs))
# The working set while selecting: peak from the press through a drag across the screen.
idle = status('VmRSS')
try:
    with open('/proc/%s/clear_refs' % pid, 'w') as f:
        f.write('5')
    reset = True
except OSError:
    reset = False
timed(press, shown)
subprocess.run(['xdotool', 'mousemove', '100', '100', 'mousedown', '1'], check=True)
for i in range(1, 11):
    subprocess.run(['xdotool', 'mousemove', str(width * i // 11), str(height * i // 11)], check=True)
subprocess.run(['xdotool', 'mouseup', '1'], check=True)
time.sleep(0.3)
peak = status('VmHWM')
escape()
timed(lambda: None, restored)
frame32 = width * height * 4
print('tivolen working set while selecting: idle %.1f MB, peak %.1f MB%s, %.2fx the 32-bit screen (%.1f MB) above idle'
      % (idle / 1e6, peak / 1e6, '' if reset else ' (peak since start)', (peak - idle) / frame32, frame32 / 1e6))
if not flameshot:
    print('flameshot: not installed')
    sys.exit(0)
theirs = []
for i in range(runs + 1):
    proc = None
    def start():
        global proc
        proc = subprocess.Popen(['flameshot', 'gui'], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    t = timed(start, shown)
    escape()
    timed(lambda: None, restored, 5.0)
    try:
        proc.wait(timeout=5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
    if i and t is not None:
        theirs.append(t)
    time.sleep(0.2)
if theirs:
    print('flameshot gui to its frozen screen: median %7.1f ms (min %7.1f), %d of %d shown'
          % (ms(statistics.median(theirs)), ms(min(theirs)), len(theirs), runs))
else:
    print('flameshot: "flameshot gui" showed no selection screen on this display')
PY
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  prepare_prefix "$ROOT/build/wine/prefix-bench" ""
  (cd "$WORK" && wine ./capture_floor.exe --selection "$RUNS" 2>/dev/null </dev/null | tr -d '\r' | sed 's/^/floor: /')
}

echo "machine: $(nproc) cores; load: $(uptime | sed 's/.*load average: //')"
for size in "${SIZES[@]}"; do
  [[ $size =~ ^([0-9]+)x([0-9]+)$ ]] || { echo "bad size $size (want WxH)" >&2; exit 1; }
  width=${BASH_REMATCH[1]} height=${BASH_REMATCH[2]}
  start_xvfb "${size}x24"
  prepare_prefix "$ROOT/build/wine/prefix-bench" ""
  # A desktop-like picture on the screen (the native benchmarks' synthetic desktop), so every
  # compressor works on what a capture holds rather than an empty screen.
  (cd "$WORK" && wine ./capture_floor.exe --desktop-frame desktop.bmp >/dev/null 2>&1 </dev/null)
  display -window root "$WORK/desktop.bmp" 2>/dev/null || true  # sets the background, answers 1
  rm -f "$WORK"/T-*.png
  wine reg delete 'HKCU\Software\Quernwick\Tivolen2' /f >/dev/null 2>&1 || true
  wine reg add 'HKCU\Software\Quernwick\Tivolen2' /v SNDCHK /d 0 /f >/dev/null 2>&1
  start_tivolen || exit 1

  echo "== $size (load: $(uptime | sed 's/.*load average: //'))"
  python3 - "$WORK" "$WID" "$RUNS" "$PID" "$width" "$height" <<'PY'
import os, subprocess, sys, time, statistics
work, wid, runs, pid = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
width, height = int(sys.argv[5]), int(sys.argv[6])
def complete(path):
    try:
        with open(path, 'rb') as f:
            f.seek(-8, os.SEEK_END)
            return f.read() == b'IEND\xaeB`\x82'
    except OSError:
        return False
def status(field):
    with open('/proc/%s/status' % pid) as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1]) * 1024
    return 0
n = 0
def press():
    global n
    n += 1
    path = os.path.join(work, 'T-%03d.png' % n)
    t0 = time.perf_counter()
    subprocess.run(['xdotool', 'key', '--window', wid, 'Print'], check=True)
    while not complete(path):
        time.sleep(0.001)
    return time.perf_counter() - t0
press()  # the first capture pays for first use (fonts, the file cache): not counted
hot = [press() for _ in range(runs)]
scrot = []
for i in range(runs):
    out = os.path.join(work, 'scrot-%d.png' % i)
    t0 = time.perf_counter()
    subprocess.run(['scrot', '-o', out], check=True)
    scrot.append(time.perf_counter() - t0)
# Peak working set during one capture: the peak is reset (clear_refs 5) just before the press.
idle = status('VmRSS')
try:
    with open('/proc/%s/clear_refs' % pid, 'w') as f:
        f.write('5')
    reset = True
except OSError:
    reset = False
press()
peak = status('VmHWM')
frame24 = width * height * 3
ms = lambda v: v * 1e3
print('tivolen hot key to PNG:             median %7.1f ms (min %7.1f)' % (ms(statistics.median(hot)), ms(min(hot))))
print('scrot to PNG:                       median %7.1f ms (min %7.1f)' % (ms(statistics.median(scrot)), ms(min(scrot))))
print('tivolen / scrot (medians):          %.2f' % (statistics.median(hot) / statistics.median(scrot)))
print('tivolen working set: idle %.1f MB, peak during a capture %.1f MB%s = %.2fx the 24-bit frame (%.1f MB), %.2fx above idle'
      % (idle / 1e6, peak / 1e6, '' if reset else ' (peak since start: could not reset)', peak / frame24,
         frame24 / 1e6, (peak - idle) / frame24))
PY
  # The same screen with "캡쳐 후 편집" on: each press opens an editor, which Esc closes again.
  (cd "$WORK" && wine ./tivolen.exe /exit >/dev/null 2>&1 </dev/null) || true
  wine reg add 'HKCU\Software\Quernwick\Tivolen2' /v EDITAFTER /d 1 /f >/dev/null 2>&1
  start_tivolen || exit 1
  python3 - "$WID" "$RUNS" "$PID" "$width" "$height" <<'PY'
import subprocess, sys, time, statistics
wid, runs, pid = sys.argv[1], int(sys.argv[2]), sys.argv[3]
width, height = int(sys.argv[4]), int(sys.argv[5])
def editors():
    r = subprocess.run(['xdotool', 'search', '--onlyvisible', '--name', '^티볼렌 편집'], capture_output=True, text=True)
    return r.stdout.split()
def status(field):
    with open('/proc/%s/status' % pid) as f:
        for line in f:
            if line.startswith(field + ':'):
                return int(line.split()[1]) * 1024
    return 0
def open_editor():
    t0 = time.perf_counter()
    subprocess.run(['xdotool', 'key', '--window', wid, 'Print'], check=True)
    while not editors():
        time.sleep(0.001)
    return time.perf_counter() - t0
def close_editor():
    for _ in range(500):
        if not editors():
            return
        subprocess.run(['xdotool', 'key', 'Escape'], check=True)
        time.sleep(0.05)
    sys.exit('an editor did not close')
idle = status('VmRSS')  # before any editor: what the memory above idle is counted from
open_editor()  # first use: not counted
close_editor()
shown = []
for _ in range(runs):
    shown.append(open_editor())
    close_editor()
try:
    with open('/proc/%s/clear_refs' % pid, 'w') as f:
        f.write('5')
except OSError:
    pass
open_editor()
time.sleep(0.5)
held, peak = status('VmRSS'), status('VmHWM')
close_editor()
frame32 = width * height * 4
print('tivolen hot key to editor shown:    median %7.1f ms (min %7.1f, max %7.1f)'
      % (statistics.median(shown) * 1e3, min(shown) * 1e3, max(shown) * 1e3))
print('editor working set: idle %.1f MB before any editor, with one open %.1f MB (peak during it %.1f MB) = %.2fx the 32-bit frame (%.1f MB) above idle, %.2fx at the peak'
      % (idle / 1e6, held / 1e6, peak / 1e6, (held - idle) / frame32, frame32 / 1e6, (peak - idle) / frame32))
PY
  # The program ends with its window; the floor probe runs alone on the same screen.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  prepare_prefix "$ROOT/build/wine/prefix-bench" ""
  (cd "$WORK" && wine ./capture_floor.exe "$RUNS" 2>/dev/null </dev/null | tr -d '\r' | sed 's/^/floor: /')
  selection_bench "$width" "$height"
  stop_wine_env
done
