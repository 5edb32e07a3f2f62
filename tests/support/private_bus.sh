# Sourced by the shell tests that need a D-Bus system bus of their own (Avahi, RealtimeKit):
#   start_private_system_bus WORK_DIR ADDRESS
# writes its configuration into WORK_DIR, starts dbus-daemon listening on ADDRESS (a
# "unix:path=..." address) and leaves its pid in WORK_DIR/bus.pid. Anyone may own any name on it:
# the test decides who runs there. Fails when the daemon cannot start.
start_private_system_bus() {
  local work="$1" address="$2"
  cat >"$work/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>$address</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
CONF
  dbus-daemon --config-file="$work/bus.conf" --fork --print-pid >"$work/bus.pid"
}
