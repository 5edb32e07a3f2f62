// The OSCQuery server under its three loads: the whole tree of a 5,000-target rig over HTTP, a
// change reaching 50 listening WebSocket clients, and the output's period with 50 clients
// listening to every path while 1,000 remote writes a second fan out to them. Prints
// oscquery_tree_ms_5000 (goal: at most 30 ms; right after a change, and _unchanged for a GET with
// nothing changed since the last), ws_change_to_client_ms_p99 (goal: at most 20 ms)
// and out_period_p99_ms_5000_ws50 (goal: at most 51 ms).
#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

#include "base/console.h"
#include "core/backend.h"
#include "headline.h"
#include "osc/decoder.h"
#include "osc/encoder.h"
#include "program_probe.h"
#include "web/oscquery_tree.h"
#include "web/web_server.h"

namespace ondula {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr int kTargets = 5000;
constexpr int kClients = 50;

class NoLines : public ConsoleSink {
 public:
  void write_lines(std::string_view, LineKind) override {}
};

double ms_since(SteadyClock::time_point start) {
  return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
}

void rig(Backend& backend) {
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= kTargets; ++i)
    targets.push_back(
        {{"type", "osc"}, {"path", fmt::format("/devicephase/{}/INTENSITY/DIMMER", i)}});
  backend.set_attributes({{"DIMMER", targets}});
}

// GET of `path` over a fresh connection, read to the end of its body; its size.
std::size_t http_get(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 0;
  const std::string request =
      fmt::format("GET {} HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", path);
  ::send(fd, request.data(), request.size(), 0);
  std::vector<char> buffer(1 << 20);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    total += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return total;
}

// A WebSocket client on a thread of its own that listens to `paths` and notes when each value of
// /ondula/master/size arrives (the value names the write: write k sends k / 1000).
class Client {
 public:
  Client(int port, std::vector<std::string> paths, std::vector<SteadyClock::time_point>& seen)
      : seen_(seen) {
    beast::get_lowest_layer(ws_).connect(
        tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)));
    ws_.handshake("127.0.0.1", "/");
    for (const std::string& path : paths)
      ws_.write(asio::buffer(fmt::format(R"({{"COMMAND":"LISTEN","DATA":"{}"}})", path)));
    thread_ = std::thread([this] { run(); });
  }
  ~Client() {
    // Wakes the reading thread without touching the socket object it reads with.
    ::shutdown(beast::get_lowest_layer(ws_).socket().native_handle(), SHUT_RDWR);
    thread_.join();
  }

  // Guards every client's `seen` and the bench's `sent`: a leaf.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }

 private:
  void run() {
    beast::flat_buffer buffer;
    for (;;) {
      beast::error_code ec;
      ws_.read(buffer, ec);
      if (ec) return;  // closed at the end of the bench
      const auto now = SteadyClock::now();
      const auto data = buffer.data();
      const osc::DecodeResult r =
          osc::decode_packet(std::span(static_cast<const std::uint8_t*>(data.data()), data.size()));
      buffer.consume(buffer.size());
      if (!r.ok() || r.messages.empty() || r.messages[0].address != "/ondula/master/size") continue;
      const float* v = std::get_if<float>(&r.messages[0].args.at(0));
      if (!v) continue;
      const auto k = static_cast<std::size_t>(std::lround(*v * 1000.0f));
      std::lock_guard lock(mutex());
      if (k < seen_.size()) seen_[k] = std::max(seen_[k], now);
    }
  }

  asio::io_context ioc_;
  websocket::stream<beast::tcp_stream> ws_{ioc_};
  std::vector<SteadyClock::time_point>& seen_;
  std::thread thread_;
};

void send_udp(int fd, int port, const std::string& address, double value) {
  std::vector<std::uint8_t> datagram;
  osc::encode_message(address, std::span<const double>(&value, 1), datagram);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
           sizeof to);
}

double ws_change_p99(int web_port, int osc_port, int writes) {
  std::vector<SteadyClock::time_point> seen(static_cast<std::size_t>(writes) + 1);
  std::vector<SteadyClock::time_point> sent(seen.size());
  {
    std::vector<std::unique_ptr<Client>> clients;
    for (int c = 0; c < kClients; ++c)
      clients.push_back(std::make_unique<Client>(
          web_port, std::vector<std::string>{"/ondula/master/size"}, seen));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the LISTENs are taken
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    for (int k = 1; k <= writes; ++k) {
      {
        std::lock_guard lock(Client::mutex());
        sent[k] = SteadyClock::now();
      }
      send_udp(fd, osc_port, "/ondula/master/size", k / 1000.0);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ::close(fd);
  }
  std::vector<double> latencies;
  for (int k = 1; k <= writes; ++k) {
    if (seen[k] > sent[k])
      latencies.push_back(std::chrono::duration<double, std::milli>(seen[k] - sent[k]).count());
  }
  std::printf("ws changes: %zu of %d writes reached the last of %d clients; median %.3f ms\n",
              latencies.size(), writes, kClients, quantile(latencies, 0.5));
  return quantile(latencies, 0.99);
}

int run() {
  static NoLines no_lines;
  install_console_sink(&no_lines);
  Backend backend;
  rig(backend);
  backend.set_output_form({.quiet = true});
  bench::Receiver receiver;
  backend.set_osc_out_target("127.0.0.1", receiver.port());
  const int osc_port = bench::free_udp_port();
  backend.write_osc_port(osc_port);
  backend.start_osc();
  web::WebServer server(backend, {.bind = "127.0.0.1", .port = 0});
  server.start();

  // The whole tree, 20 times right after a change (the server makes it anew) and 20 times
  // with nothing changed between (it sends the text it made); also made in-process, without the
  // socket.
  std::vector<double> tree_ms, unchanged_ms;
  std::size_t bytes = 0;
  for (int i = 0; i < 20; ++i) {
    backend.write("/ondula/master/size", Value(0.5 + i / 100.0));
    const auto start = SteadyClock::now();
    bytes = http_get(server.port(), "/");
    tree_ms.push_back(ms_since(start));
  }
  for (int i = 0; i < 20; ++i) {
    const auto start = SteadyClock::now();
    http_get(server.port(), "/");
    unchanged_ms.push_back(ms_since(start));
  }
  std::vector<double> build_ms;
  for (int i = 0; i < 20; ++i) {
    const auto start = SteadyClock::now();
    const web::OscQueryTree tree(web::capture_tree_state(backend, {}));
    const auto answer = tree.answer("/", {});
    build_ms.push_back(ms_since(start));
  }
  std::printf(
      "GET / of %d targets: %.1f MB, median %.1f ms after a change (%.1f ms of it making the "
      "text), %.1f ms when nothing changed since the last GET\n",
      kTargets, bytes / 1e6, quantile(tree_ms, 0.5), quantile(build_ms, 0.5),
      quantile(unchanged_ms, 0.5));

  const double ws_p99 = ws_change_p99(server.port(), osc_port, 300);

  // The output with 50 clients listening to every path, and 1,000 writes a second fanning out.
  backend.start();
  backend.start_output();
  std::vector<std::string> every_path;
  {
    const web::OscQueryTree tree(web::capture_tree_state(backend, {}));
    const std::string text = tree.answer("/", {}).body;
    for (std::size_t at = text.find("\"FULL_PATH\":\""); at != std::string::npos;
         at = text.find("\"FULL_PATH\":\"", at + 1)) {
      const std::size_t from = at + 13;
      every_path.push_back(text.substr(from, text.find('"', from) - from));
    }
  }
  std::vector<SteadyClock::time_point> unused(1);
  std::vector<std::unique_ptr<Client>> clients;
  for (int c = 0; c < kClients; ++c)
    clients.push_back(std::make_unique<Client>(server.port(), every_path, unused));
  std::printf("%d clients listening to %zu paths each\n", kClients, every_path.size());
  const std::size_t ticks_before = receiver.tick_starts().size();
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const auto start = SteadyClock::now();
  for (int i = 1; i <= 10000; ++i) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(i));
    send_udp(fd, osc_port, fmt::format("/ondula/attr/DIMMER/{}/amp", (i % kTargets) + 1), i % 200);
  }
  ::close(fd);
  const std::vector<std::int64_t> starts = receiver.tick_starts();
  std::vector<double> periods;
  for (std::size_t k = std::max<std::size_t>(ticks_before, 1) + 1; k < starts.size(); ++k)
    periods.push_back(static_cast<double>(starts[k] - starts[k - 1]) / 1e6);
  std::printf("output with %d clients: %zu ticks, median period %.1f ms\n", kClients,
              periods.size(), quantile(periods, 0.5));
  clients.clear();
  server.stop();
  backend.stop_output();
  backend.shutdown();
  install_console_sink(nullptr);

  bench::headline("oscquery_tree_ms_5000", quantile(tree_ms, 0.5), 1);
  bench::headline("oscquery_tree_ms_5000_unchanged", quantile(unchanged_ms, 0.5), 1);
  bench::headline("ws_change_to_client_ms_p99", ws_p99, 2);
  bench::headline("out_period_p99_ms_5000_ws50", quantile(periods, 0.99), 1);
  return 0;
}

}  // namespace
}  // namespace ondula

int main() {
  return ondula::run();
}
