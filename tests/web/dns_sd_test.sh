#!/usr/bin/env bash
# The show announced by DNS-SD and found by python3-zeroconf, inside network and mount namespaces
# of the test's own: a dummy interface that carries multicast, a private D-Bus system bus, an
# Avahi daemon on that interface alone, and the headless program. Nothing leaves the namespace.
# Exits 77 (ctest: skipped) with a line where namespaces or the daemons cannot be had.
# Usage: dns_sd_test.sh ONDULA_EXE
set -u
exe="$1"
here="$(cd "$(dirname "$0")" && pwd)"
source "$(dirname "$0")/../support/private_bus.sh"

skip() {
  echo "SKIP: $*"
  exit 77
}

if [ -z "${ONDULA_DNS_SD_NS:-}" ]; then
  for tool in avahi-daemon dbus-daemon ip unshare /usr/bin/python3; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/deps test)"
  done
  unshare -n -m true 2>/dev/null || skip "cannot make network and mount namespaces (needs root)"
  ONDULA_DNS_SD_NS=1 exec unshare -n -m bash "$0" "$@"
fi

set -e
mount --make-rprivate /
ip link set lo up
# A dummy interface where the kernel has them; else loopback, made to carry multicast.
if ip link add ondula0 type dummy 2>/dev/null; then
  iface=ondula0
  address=192.168.77.1
  ip addr add "$address/24" dev ondula0
  ip link set ondula0 multicast on up
else
  iface=lo
  address=127.0.0.1
  ip link set lo multicast on || skip "loopback cannot carry multicast here"
  # Multicast goes out on loopback (a route that exists already is as good).
  ip route add 224.0.0.0/4 dev lo 2>/dev/null || true
fi

work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; [ -f "$work/bus.pid" ] && kill "$(cat "$work/bus.pid")" 2>/dev/null; rm -rf "$work"' EXIT
# A /run of our own: the bus's socket and Avahi's pid file, out of the host's way.
mount -t tmpfs tmpfs /run
mkdir -p /run/dbus /run/avahi-daemon

start_private_system_bus "$work" "unix:path=/run/dbus/system_bus_socket" ||
  skip "cannot start a private D-Bus system bus"
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/run/dbus/system_bus_socket

cat >"$work/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=$iface
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
avahi-daemon -f "$work/avahi.conf" --no-drop-root --no-chroot --no-rlimits >"$work/avahi.log" 2>&1 &
for _ in $(seq 100); do
  grep -q "Server startup complete" "$work/avahi.log" && break
  sleep 0.1
done
grep -q "Server startup complete" "$work/avahi.log" || {
  cat "$work/avahi.log"
  skip "avahi-daemon did not start"
}

HOME="$work" QT_QPA_PLATFORM=offscreen "$exe" --headless --fresh --quiet-out --http 18080 \
  >"$work/ondula.log" 2>&1 &
for _ in $(seq 200); do
  grep -q "\[mDNS\] Announced" "$work/ondula.log" && break
  sleep 0.1
done
if ! grep -q "\[mDNS\] Announced" "$work/ondula.log"; then
  echo "FAIL: the program did not announce itself:"
  cat "$work/ondula.log"
  exit 1
fi

status=0
oscjson="$(/usr/bin/python3 "$here/browse.py" _oscjson._tcp.local. 10 "$address")" || true
echo "$oscjson"
grep -q '^found Ondula._oscjson._tcp.local. 18080$' <<<"$oscjson" || {
  echo "FAIL: _oscjson._tcp on port 18080 not found"
  status=1
}
osc="$(/usr/bin/python3 "$here/browse.py" _osc._udp.local. 10 "$address")" || true
echo "$osc"
grep -q '^found Ondula._osc._udp.local. 8000$' <<<"$osc" || {
  echo "FAIL: _osc._udp on port 8000 not found"
  status=1
}
[ "$status" -eq 0 ] && echo "PASS: found by zeroconf"
exit "$status"
