# Shared by scripts/test and scripts/run: a private X display, a Wine prefix of the project's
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
