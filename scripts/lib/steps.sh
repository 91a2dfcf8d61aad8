# The one convention of every script that sets this machine up or builds: NOSETUP=1 leaves out
# scripts/setup, NOBUILD=1 leaves out the build and uses what is already built. Unset, empty or
# 0 does the step; any other value is refused, so that a typo never quietly means "leave it out".
# Source it with ROOT set to the tree; it defines functions only.

step_wanted() {  # $1: NOSETUP or NOBUILD; true when that step is to be done
  local value=${!1:-}
  case "$value" in
    '' | 0) return 0 ;;
    1) return 1 ;;
    *) echo "$1=$value: $1=1 leaves the step out, unset (or 0) does it" >&2; exit 2 ;;
  esac
}

# scripts/setup with the given arguments (--server), unless NOSETUP=1.
run_setup() {
  step_wanted NOSETUP || return 0
  "$ROOT/scripts/setup" "$@"
}

# Configures (quietly) and builds the preset $1, all of it or the targets after it, unless
# NOBUILD=1. JOBS is the build's parallelism (default: every core).
build_preset() {
  step_wanted NOBUILD || return 0
  local preset=$1
  shift
  local targets=()
  [ $# -eq 0 ] || targets=(--target "$@")
  (cd "$ROOT" && cmake --preset "$preset" >/dev/null &&
     cmake --build --preset "$preset" -j "${JOBS:-$(nproc)}" ${targets[@]+"${targets[@]}"})
}

# Both are checked as soon as this is sourced, so a value that means nothing stops the script
# before it has done anything.
step_wanted NOSETUP || true
step_wanted NOBUILD || true
