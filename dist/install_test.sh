#!/usr/bin/env bash
# Checks of an installed Ondula, one per ctest test (dist/CMakeLists.txt): install_test.sh CHECK.
# IntoDestdir installs the build into $ONDULA_STAGE (a DESTDIR); every other check reads that tree.
# Environment: ONDULA_STAGE, ONDULA_PREFIX, ONDULA_BUILD_DIR, CMAKE, DESKTOP_FILE_VALIDATE, MAN,
# OSCDUMP.
set -euo pipefail

root="$ONDULA_STAGE$ONDULA_PREFIX"
exe="$root/bin/ondula"
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

case "$1" in
IntoDestdir)
  rm -rf "$ONDULA_STAGE"
  DESTDIR="$ONDULA_STAGE" "$CMAKE" --install "$ONDULA_BUILD_DIR" >/dev/null
  ;;

HoldsEveryFile)
  files=(
    bin/ondula
    share/applications/ondula.desktop
    share/icons/hicolor/scalable/apps/ondula.svg
    share/man/man1/ondula.1
    lib/systemd/user/ondula-headless.service
    share/doc/ondula/copyright
  )
  for look in "$(dirname "$0")"/../effects/*.json; do
    files+=("share/ondula/effects/$(basename "$look")")
  done
  for f in "${files[@]}"; do
    [ -f "$root/$f" ] || fail "$f is not installed"
  done
  [ -x "$exe" ] || fail "bin/ondula is not executable"
  # The unit starts the installed program, headless and without a line per message sent.
  # It is installed where systemd looks for the user units of packages.
  unit="$root/lib/systemd/user/ondula-headless.service"
  grep -qx "ExecStart=$ONDULA_PREFIX/bin/ondula --headless --quiet-out" "$unit" ||
    fail "the unit's ExecStart"
  grep -qx "KillSignal=SIGTERM" "$unit" || fail "the unit's KillSignal"
  ;;

DesktopEntryValidates)
  out="$("$DESKTOP_FILE_VALIDATE" "$root/share/applications/ondula.desktop" 2>&1)" ||
    fail "desktop-file-validate: $out"
  [ -z "$out" ] || fail "desktop-file-validate says: $out"
  grep -qx "Exec=ondula" "$root/share/applications/ondula.desktop" || fail "Exec=ondula"
  grep -qx "Icon=ondula" "$root/share/applications/ondula.desktop" || fail "Icon=ondula"
  ;;

ManPageRendersWithoutWarnings)
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 "$MAN" --warnings -l "$root/share/man/man1/ondula.1" 2>&1 >/dev/null)"
  [ -z "$warnings" ] || fail "man -l warns: $warnings"
  ;;

ManPageSaysWhatHelpSays)
  # Every entry of --help (an option, a variable or a file, and its text) stands in the rendered
  # page. The page is rendered wide, so no line breaks or hyphenation split a text; blanks are
  # squeezed on both sides.
  squeeze() { tr -s ' \t\n' ' '; }
  page="$(LC_ALL=C.UTF-8 MANWIDTH=1000 "$MAN" -l "$root/share/man/man1/ondula.1" 2>/dev/null |
    squeeze)"
  help="$("$exe" --help)"
  entries=0
  while IFS= read -r line; do
    # "  NAME  help" lines, with continuation lines under their entry.
    if [[ "$line" =~ ^\ \ ([^ ].*[^ ])\ \ +([^ ].*)$ ]]; then
      name="${BASH_REMATCH[1]}"
      text="${BASH_REMATCH[2]}"
      [[ "$page" == *"$name"* ]] || fail "the manual page lacks '$name'"
      entries=$((entries + 1))
    elif [[ "$line" =~ ^\ {20,}([^ ].*)$ ]]; then
      text+=" ${BASH_REMATCH[1]}"
    else
      continue
    fi
    squeezed="$(printf '%s' "$text" | squeeze)"
    [[ "$page" == *"$squeezed"* ]] || fail "the manual page lacks the help of '$name': $squeezed"
  done <<<"$help"
  [ "$entries" -ge 20 ] || fail "only $entries entries read from --help"
  ;;

RunsFromAnywhere)
  home="$(mktemp -d)"
  trap 'rm -rf "$home"' EXIT
  cd "$home"
  export HOME="$home"
  unset XDG_DATA_HOME ONDULA_DEBUG ONDULA_OUT
  # --version from a folder that has nothing of Ondula in it.
  version="$("$exe" --version)"
  [[ "$version" == "Ondula v"* ]] || fail "--version printed '$version'"

  # The shipped chase, headless, to a receiver on loopback; remote control on a port of its own.
  port=$((20000 + $$ % 20000))
  "$OSCDUMP" -L "$port" >"$home/received" 2>&1 &
  dump=$!
  ONDULA_OSC_PORT=$((port + 1)) "$exe" --headless --preset "Dimmer chase" \
    --out "127.0.0.1:$port" --quiet-out >"$home/console" 2>&1 &
  program=$!
  for _ in $(seq 300); do
    [ "$(grep -c /DIMMER "$home/received" || true)" -ge 40 ] && break
    kill -0 "$program" 2>/dev/null || break
    kill -0 "$dump" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$program" 2>/dev/null || true
  status=0
  wait "$program" || status=$?
  kill "$dump" 2>/dev/null || true
  wait "$dump" 2>/dev/null || true
  [ "$status" -eq 0 ] || fail "SIGTERM ended the program with $status: $(tail -n 20 "$home/console")"
  [ "$(grep -c /DIMMER "$home/received" || true)" -ge 40 ] ||
    fail "the chase did not arrive: $(head -n 5 "$home/received"); $(tail -n 20 "$home/console")"
  # The look came from the installed data folder into the user's effects; logs where they were.
  [ -f "$home/.local/share/ondula/effects/Dimmer chase.json" ] ||
    fail "the look was not copied into ~/.local/share/ondula/effects"
  ls "$home"/.ondula/logs/ondula-*.log >/dev/null 2>&1 || fail "no log file in ~/.ondula/logs"
  ;;

*)
  fail "unknown check '$1'"
  ;;
esac
