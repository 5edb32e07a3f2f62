#pragma once

// The embedded HTTP and WebSocket server: the OSCQuery tree over HTTP, and over WebSocket the
// LISTEN and IGNORE commands, the values of listened paths as binary OSC messages, the rig's
// PATH_ADDED and PATH_REMOVED, and OSC in binary frames run through the remote-control routes.
//
// Thread rules: start() and stop() from any one thread but the server's. Everything else runs on
// the server's own thread ("Web"): sessions, their queues and the fan-out of changes, so none of
// them needs a lock. The hub's wake only posts to that thread. Writes that arrive over the
// WebSocket run on a worker of their own ("WebOSC"), so a slow route never holds up a client.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "osc/ipv4_allowlist.h"

namespace ondula {
class Backend;
}

namespace ondula::web {

struct WebSettings {
  std::string bind = "0.0.0.0";
  // 0: a port the system picks (tests); the command line's 0 means no server at all.
  std::uint16_t port = 8080;
  // Who may read the tree and listen; writes also need loopback or an explicit entry.
  osc::Ipv4Allowlist allow;
  std::size_t max_clients = 64;
  // A request must arrive whole within this, and an HTTP connection idles no longer.
  std::chrono::milliseconds read_timeout{10'000};
  // The phone page at /remote/ (--no-web: off, the tree stays).
  bool page = true;
  // --web-pin: with one, every WebSocket write needs the token the page's login gives; empty:
  // writes from loopback or ONDULA_OSC_ALLOW's explicit entries. Never logged.
  std::string pin;
  // The names of the looks, for the tree; called on the server's thread.
  std::function<std::vector<std::string>()> looks;
};

// Limits against clients that are slow, stuck or hostile.
inline constexpr std::size_t kMaxHeaderBytes = 8 * 1024;
inline constexpr std::size_t kMaxBodyBytes = 64 * 1024;
inline constexpr std::size_t kMaxFrameBytes = 64 * 1024;
// The kernel's send buffer of a WebSocket client's socket, fixed so that it does not grow to
// megabytes for a client that does not read.
inline constexpr int kClientSendBuffer = 256 * 1024;
// A WebSocket client that lets this much pile up unsent besides is dropped.
inline constexpr std::size_t kMaxQueuedMessages = 8192;
inline constexpr std::size_t kMaxQueuedBytes = 4 * 1024 * 1024;
// Paths one client may listen to: every key of a 10,000-target rig.
inline constexpr std::size_t kMaxListens = 200'000;

class WebServer {
 public:
  WebServer(Backend& backend, WebSettings settings);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Binds and starts serving; throws std::system_error when the address cannot be had.
  void start();
  // Closes every connection and joins the thread. Safe to call twice.
  void stop();

  std::uint16_t port() const;
  // WebSocket clients connected now.
  std::size_t clients() const;
  // Clients dropped for not reading, and upgrades refused at the client limit, since start.
  std::uint64_t dropped_clients() const;
  std::uint64_t refused_clients() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace ondula::web
