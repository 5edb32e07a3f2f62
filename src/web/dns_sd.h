#pragma once

// Announces the show on the local network by DNS-SD through the Avahi daemon: the OSCQuery
// server as _oscjson._tcp and remote control as _osc._udp, so Chataigne, ossia score and the like
// find it without a typed address. Without a daemon it says so once and does nothing else.
//
// Thread rules: construct and destroy on one thread. Avahi's own thread ("avahi") runs the
// callbacks; everything they touch is guarded by Avahi's poll lock.

#include <cstdint>
#include <memory>
#include <string>

namespace ondula::web {

struct Announcement {
  std::string name = "Ondula";  // the service name; Avahi picks "Ondula #2" on a collision
  std::uint16_t http_port = 0;  // 0: no _oscjson._tcp
  std::uint16_t osc_port = 0;   // 0: no _osc._udp
};

class DnsSdAnnouncer {
 public:
  // Starts announcing, or prints why it cannot (no daemon, no D-Bus) and stays idle.
  explicit DnsSdAnnouncer(Announcement what);
  ~DnsSdAnnouncer();
  DnsSdAnnouncer(const DnsSdAnnouncer&) = delete;
  DnsSdAnnouncer& operator=(const DnsSdAnnouncer&) = delete;

  bool active() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace ondula::web
