# Shared by the scripts in this folder: install the packages, configure and build a preset.
# shellcheck shell=bash
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"

# Installs what is missing for the use in ONDULA_DEPS (run, test, bench, package; all by default;
# idempotent), then configures and builds preset $1 (targets $2...).
ondula_build() {
  local preset="$1"
  shift
  "$ROOT/scripts/deps" "${ONDULA_DEPS:-all}"
  cmake --preset "$preset" >/dev/null
  if [ $# -gt 0 ]; then
    cmake --build --preset "$preset" --target "$@"
  else
    cmake --build --preset "$preset"
  fi
}
