#!/usr/bin/env bash
# The output thread made real-time through RealtimeKit for a user who may not raise it himself:
# the headless program runs as nobody, without capabilities and with RLIMIT_RTPRIO 0, beside
# Debian's rtkit-daemon and polkitd on a private D-Bus system bus. polkit lets RealtimeKit serve
# only users in an active login session, so a rule that allows it is bound over
# /etc/polkit-1/rules.d in the test's own mount namespace. Also: no bus at all, and a bus without
# RealtimeKit, or one that never answers, each give the one line and normal priority. Network and mount namespaces of the
# test's own: no system bus is touched and nothing leaves.
# Exits 77 (ctest: skipped) with a line where root, namespaces or the daemons cannot be had.
# Usage: realtime_kit_test.sh ONDULA_EXE
set -u
exe="$1"
source "$(dirname "$0")/../support/private_bus.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}
rtkit_daemon=/usr/libexec/rtkit-daemon
polkitd=/usr/lib/polkit-1/polkitd

if [ -z "${ONDULA_RTKIT_NS:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "needs root (to run rtkit-daemon and to drop to nobody)"
  for tool in dbus-daemon setpriv prlimit chrt unshare /usr/bin/python3 "$rtkit_daemon" "$polkitd"; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps test)"
  done
  [ -d /etc/polkit-1/rules.d ] || skip "/etc/polkit-1/rules.d is missing (package polkitd)"
  unshare -n -m true 2>/dev/null || skip "cannot make network and mount namespaces"
  ONDULA_RTKIT_NS=1 exec unshare -n -m bash "$0" "$@"
fi

set -e
mount --make-rprivate /
ip link set lo up 2>/dev/null || true
work="$(mktemp -d)"
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -f "$work/bus.pid" ] && kill "$(cat "$work/bus.pid")" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
bus="unix:path=$work/system_bus_socket"
mkdir "$work/home"
chown nobody:nogroup "$work/home"
status=0
fail() {
  echo "FAIL: $*"
  status=1
}

# Runs the headless program as an unprivileged user with DBUS_SYSTEM_BUS_ADDRESS=$1 until its
# output thread has said how it runs; leaves its pid in $program, its log in $work/$2.log.
start_program() {
  local log="$work/$2.log"
  : >"$log"
  env -i PATH=/usr/bin:/bin HOME="$work/home" QT_QPA_PLATFORM=offscreen \
    DBUS_SYSTEM_BUS_ADDRESS="$1" ASAN_OPTIONS="${ASAN_OPTIONS:-}" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all --bounding-set=-all \
    prlimit --rtprio=0:0 -- \
    "$exe" --headless --fresh --quiet-out --no-mdns --no-web --out 127.0.0.1:9000 >"$log" 2>&1 &
  program=$!
  for _ in $(seq 300); do
    grep -q "\[OSC OUT\] The output thread runs at" "$log" && break
    kill -0 "$program" 2>/dev/null || break
    sleep 0.1
  done
  grep "\[OSC OUT\] The output thread runs at" "$log" || {
    cat "$log"
    fail "$2: the program did not say how its output thread runs"
  }
}

# Stops the program as Ctrl+C would: it ends cleanly, the sanitizers' leak check included.
stop_program() {
  kill -INT "$program" 2>/dev/null || true
  local code=0
  wait "$program" || code=$?
  [ "$code" -eq 0 ] || {
    tail -20 "$work/$1.log"
    fail "$1: the program ended with $code"
  }
}

# The output thread's scheduling, seen from outside: "POLICY PRIORITY" from /proc (fields 41 and
# 40 of stat; 0 normal, 1 SCHED_FIFO, 2 SCHED_RR), or nothing when there is no such thread.
output_thread() {
  local task
  for task in /proc/"$program"/task/*; do
    if [ "$(cat "$task/comm" 2>/dev/null)" = OSCOut ]; then
      echo "${task##*/}"
      return
    fi
  done
}
scheduling() {
  # Past the command name (which may hold spaces), field 3 is the first.
  sed 's/.*) //' "/proc/$program/task/$1/stat" | awk '{print $39, $38}'
}
# Fails unless the output thread's scheduling is $2 ("POLICY PRIORITY").
expect_scheduling() {
  local tid got=""
  tid="$(output_thread)"
  [ -z "$tid" ] || got="$(scheduling "$tid")"
  if [ "$got" != "$2" ]; then
    fail "$1: the output thread's policy and priority are '$got', not '$2'"
  fi
}

# 1. No bus at all: one line, the reason for each way, and normal priority.
start_program "unix:path=$work/no_bus_here" no_bus
grep -q "real-time priority not permitted (.*), and RealtimeKit: no system bus at" \
  "$work/no_bus.log" || fail "no bus: the line does not give both reasons"
expect_scheduling "no bus" "0 0"
stop_program no_bus

# 2. A bus that takes the connection and never answers: the line still comes, after the time-out.
/usr/bin/python3 -c '
import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen()
c = s.accept()
time.sleep(60)' "$work/silent_bus" &
pids+=($!)
for _ in $(seq 50); do [ -S "$work/silent_bus" ] && break; sleep 0.1; done
chmod 666 "$work/silent_bus"
start_program "unix:path=$work/silent_bus" silent_bus
grep -q "real-time priority not permitted (.*), and RealtimeKit: no answer in time\." \
  "$work/silent_bus.log" || fail "silent bus: the line does not say it timed out"
stop_program silent_bus

start_private_system_bus "$work" "$bus" ||
  skip "cannot start a private D-Bus system bus"
export DBUS_SYSTEM_BUS_ADDRESS="$bus"

# 3. A bus without RealtimeKit: one line, RealtimeKit's absence in it, and normal priority.
start_program "$bus" no_kit
grep -q "real-time priority not permitted (.*), and RealtimeKit: .*RealtimeKit1" \
  "$work/no_kit.log" || fail "no RealtimeKit: the line does not say it is missing"
expect_scheduling "no RealtimeKit" "0 0"
stop_program no_kit

# 4. RealtimeKit, whose bounds are under what the program asks (priority 10) and under its own
# default (200 ms): the program takes them from its properties.
mkdir "$work/rules"
cat >"$work/rules/50-ondula-test.rules" <<'RULE'
polkit.addRule(function(action, subject) {
  if (action.id == "org.freedesktop.RealtimeKit1.acquire-real-time") return polkit.Result.YES;
});
RULE
chmod 755 "$work/rules"
chmod 644 "$work/rules/50-ondula-test.rules"
mount --bind "$work/rules" /etc/polkit-1/rules.d
"$polkitd" >"$work/polkitd.log" 2>&1 &
pids+=($!)
# rtkit-daemon limits its own file sizes to 0, so its lines go through a pipe.
"$rtkit_daemon" --stderr --max-realtime-priority=8 --rttime-usec-max=150000 \
  > >(cat >"$work/rtkit.log") 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  grep -q "Running\." "$work/rtkit.log" 2>/dev/null && grep -q "Acquired" "$work/polkitd.log" && break
  sleep 0.1
done
grep -q "Running\." "$work/rtkit.log" || {
  cat "$work/rtkit.log"
  skip "rtkit-daemon did not start"
}
grep -q "Acquired" "$work/polkitd.log" || {
  cat "$work/polkitd.log"
  skip "polkitd did not start"
}

start_program "$bus" kit
grep -q "The output thread runs at real-time priority (SCHED_RR 8 through RealtimeKit)\." \
  "$work/kit.log" || fail "RealtimeKit: the line does not say the priority came through it"
expect_scheduling RealtimeKit "2 8"  # SCHED_RR 8
tid="$(output_thread)"
chrt -p "$tid" | tee "$work/chrt.txt"
grep -q "SCHED_RESET_ON_FORK" "$work/chrt.txt" ||
  fail "RealtimeKit: a child would inherit the output thread's real-time priority"
grep "Max realtime timeout" "/proc/$program/limits" | tee "$work/rttime.txt"
grep -Eq "Max realtime timeout +150000 +150000 +us" "$work/rttime.txt" ||
  fail "RealtimeKit: RLIMIT_RTTIME is not RealtimeKit's bound"
# The other threads keep normal priority.
others="$(for task in /proc/"$program"/task/*; do
  [ "${task##*/}" = "$tid" ] || sed 's/.*) //' "$task/stat" | awk '{print $39}'
done | sort -u)"
[ "$others" = 0 ] || fail "RealtimeKit: other threads are real-time too ($others)"
stop_program kit

[ "$status" -eq 0 ] && echo "PASS: the output thread through RealtimeKit, and without it"
exit "$status"
