#pragma once

// WebSocket clients for the long run: readers that LISTEN to paths and count what arrives, and
// clients that LISTEN and then never read, each on a thread of its own, all on 127.0.0.1.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ondula::bench {

// Every FULL_PATH of the tree the server at `port` serves (GET /), or none.
std::vector<std::string> every_tree_path(int port);

class WsReader {
 public:
  WsReader(int port, const std::vector<std::string>& paths);
  ~WsReader();
  WsReader(const WsReader&) = delete;
  WsReader& operator=(const WsReader&) = delete;

  bool connected() const { return connected_; }
  std::uint64_t messages() const { return messages_.load(std::memory_order_relaxed); }
  // Whether the server closed the connection (or it broke) before this client let go.
  bool ended_early() const { return ended_.load(std::memory_order_relaxed); }

 private:
  struct Socket;
  void run();

  std::unique_ptr<Socket> socket_;
  bool connected_ = false;
  std::atomic<std::uint64_t> messages_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> leaving_{false};
  std::thread thread_;
};

// Connects with a small receive window, LISTENs, and reads nothing more: what the server sends
// piles up on its side until it lets the client go.
class WsStalled {
 public:
  WsStalled(int port, const std::vector<std::string>& paths);
  ~WsStalled();
  WsStalled(const WsStalled&) = delete;
  WsStalled& operator=(const WsStalled&) = delete;

  bool connected() const { return connected_; }
  // Whether the server has closed the connection. It reads what waits, which ends the stall: ask
  // once, at the end.
  bool dropped() const;

 private:
  struct Socket;
  std::unique_ptr<Socket> socket_;
  bool connected_ = false;
};

}  // namespace ondula::bench
