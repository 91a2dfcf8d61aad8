# Shared by scripts/run, scripts/test and the stages under Wine: a private X display, a Wine prefix of the project's
# own with Korean fonts and a virtual desktop, and clean-up of every process started here.
# Source it; it defines functions only.

WINE_ENV_PIDS=()

wine_env_defaults() {
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
  export WINEARCH=win64
  export LANG=${TIVOLEN_LANG:-C.UTF-8}
  export LC_ALL=${LANG}
}

# Starts Xvfb on the first free display number from 90 on; exports DISPLAY.
start_xvfb() {
  local size=${1:-1024x768x24} n=90
  while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do n=$((n + 1)); done
  Xvfb ":$n" -screen 0 "$size" -noreset -nolisten tcp >/dev/null 2>&1 &
  WINE_ENV_PIDS+=($!)
  export DISPLAY=":$n"
  local i
  for i in $(seq 1 100); do
    xdpyinfo -display "$DISPLAY" >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  echo "Xvfb did not start on $DISPLAY" >&2
  return 1
}

# Creates (once) and prepares the prefix given as $1; $2 is the size of a virtual desktop that
# every program of the prefix shares (empty: none). Starts a persistent wineserver for it.
prepare_prefix() {
  export WINEPREFIX=$1
  local desktop=${2:-}
  if [ ! -f "$WINEPREFIX/.tivolen-ready" ]; then
    rm -rf "$WINEPREFIX"
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1 </dev/null
    wineserver -w
    local reg="$WINEPREFIX/tivolen-setup.reg"
    {
      printf 'Windows Registry Editor Version 5.00\r\n\r\n'
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
      local face
      for face in "Gulim" "GulimChe" "Dotum" "DotumChe" "Batang" "BatangChe" "Gungsuh" "Malgun Gothic" \
                  "MS Shell Dlg" "MS Shell Dlg 2" "MS Sans Serif" "Tahoma" "Segoe UI" "Arial" "Microsoft Sans Serif"; do
        printf '"%s"="NanumGothic"\r\n' "$face"
      done
      if [ -n "$desktop" ]; then
        printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer]\r\n"Desktop"="Default"\r\n'
        printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Explorer\\Desktops]\r\n"Default"="%s"\r\n' "$desktop"
      fi
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n'
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n"winemenubuilder.exe"=""\r\n'
      # Monitors from Xinerama, which reports the monitors xrandr --setmonitor made; the
      # RandR path would see one output covering the whole X screen.
      if [ -n "${WINE_PREFIX_XINERAMA:-}" ]; then
        printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\X11 Driver]\r\n"UseXRandR"="N"\r\n'
      fi
    } > "$reg"
    wine regedit /S "$(winepath -w "$reg" 2>/dev/null)" >/dev/null 2>&1 </dev/null
    wineserver -w
    touch "$WINEPREFIX/.tivolen-ready"
  fi
  wineserver -p >/dev/null 2>&1 </dev/null
  # Start Wine's long-lived helpers (services, the desktop) now, with nothing to inherit: once
  # they hold a test's output pipe open, whoever reads that pipe to its end waits forever.
  wineboot >/dev/null 2>&1 </dev/null || true
  if [ -n "$desktop" ]; then
    wine explorer.exe "/desktop=Default,$desktop" >/dev/null 2>&1 </dev/null &
    WINE_ENV_PIDS+=($!)
  fi
}

stop_wine_env() {
  if [ -n "${WINEPREFIX:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
  local p
  for p in "${WINE_ENV_PIDS[@]}"; do kill "$p" >/dev/null 2>&1 || true; done
  for p in "${WINE_ENV_PIDS[@]}"; do wait "$p" >/dev/null 2>&1 || true; done
  WINE_ENV_PIDS=()
}

# Splits the X screen of $DISPLAY into monitors, one "WxH+X+Y" argument each, the first one the
# primary: Windows puts the primary monitor at 0, 0 and the others where they lie from it.
split_x_monitors() {
  local m i=0
  for m in $(xrandr --listmonitors | sed -n 's/^ *[0-9]*: [+*]*\([^ ]*\) .*/\1/p'); do
    xrandr --delmonitor "$m" >/dev/null 2>&1 || true
  done
  for m in "$@"; do
    local w=${m%%x*} rest=${m#*x}
    local h=${rest%%+*} pos=${rest#*+}
    # Sizes in millimetres as at 96 dots per inch.
    local geometry="$w/$((w * 254 / 960))x$h/$((h * 254 / 960))+$pos"
    if [ $i -eq 0 ]; then
      xrandr --setmonitor "*TIVOLEN$i" "$geometry" screen >/dev/null || return 1
    else
      xrandr --setmonitor "TIVOLEN$i" "$geometry" none >/dev/null || return 1
    fi
    i=$((i + 1))
  done
}

# The desktops of the several-monitor tests: a 1280 x 1024 primary monitor and a 1024 x 768 one
# to its right, to its left or above it, on one X screen large enough for each.
MONITOR_SCREEN=2304x1792x24
monitor_layout() {  # $1: right, left or above; prints the split_x_monitors arguments
  case $1 in
    right) echo "1280x1024+0+0 1024x768+1280+0" ;;
    left) echo "1280x1024+1024+0 1024x768+0+0" ;;
    above) echo "1280x1024+0+768 1024x768+0+0" ;;
    *) return 1 ;;
  esac
}

# Splits the running Xvfb for the layout $1 and (re)starts Wine in the several-monitor prefix,
# which has no virtual desktop: a virtual desktop is one monitor. Wine reads the monitors when
# its desktop starts, so a running wineserver of that prefix is stopped first.
start_monitor_layout() {
  local monitors
  monitors=$(monitor_layout "$1") || { echo "unknown monitor layout: $1" >&2; return 1; }
  export WINEPREFIX="$ROOT/build/wine/prefix-monitors"
  if [ -d "$WINEPREFIX" ]; then wineserver -k >/dev/null 2>&1 || true; wineserver -w >/dev/null 2>&1 || true; fi
  # shellcheck disable=SC2086
  split_x_monitors $monitors || return 1
  WINE_PREFIX_XINERAMA=1 prepare_prefix "$WINEPREFIX" ""
  export TIVOLEN_MONITORS=$1
  # The tests run either way: when Wine shows other monitors, their failures say how.
  wine_sees_monitors "$monitors" || true
}

# Waits (bounded) until Wine's desktop reports the monitors $1 ("WxH+X+Y ..."), restarting the
# prefix's processes between tries: Wine takes its monitor list when its desktop process
# starts. When it never does, prints what X and the prefix say, so a failing run shows why.
wine_sees_monitors() {
  local want=$1 probe="$ROOT/build/windows/tests/monitor_probe.exe" got try
  [ -f "$probe" ] || return 0
  for try in 1 2 3; do
    got=$(wine "$probe" 2>/dev/null </dev/null | tr -d '\r' | sort | xargs)
    [ "$got" = "$(monitors_in_windows_coordinates "$want" | sort | xargs)" ] && return 0
    echo "Wine shows the monitors [$got] for the $TIVOLEN_MONITORS layout (try $try)" >&2
    # The prefix's setting may be missing (a prefix made by an older script, or an import that
    # did not take): set it again before the desktop process restarts and reads it.
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v UseXRandR /d N /f >/dev/null 2>&1 </dev/null || true
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wineserver -p >/dev/null 2>&1 </dev/null
    wineboot >/dev/null 2>&1 </dev/null || true
  done
  {
    echo "-- X monitors:"; xrandr --listmonitors
    echo "-- Xinerama:"; xdpyinfo -ext XINERAMA 2>&1 | grep -i -A3 'xinerama.*version\|head #'
    echo "-- the prefix's X11 driver settings:"
    wine reg query 'HKCU\Software\Wine\X11 Driver' 2>&1 </dev/null | tr -d '\r'
  } >&2
  return 1
}

# The monitors "WxH+X+Y" as Windows places them: the first one (the primary) at 0, 0.
monitors_in_windows_coordinates() {
  local first=${1%% *} m
  local pos=${first#*+}
  local ox=${pos%%+*} oy=${pos#*+}
  for m in $1; do
    local size=${m%%+*} p=${m#*+}
    local x=${p%%+*} y=${p#*+}
    echo "${size}+$((x - ox))+$((y - oy))"
  done
}
