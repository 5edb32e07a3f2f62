#include "ws_load.h"

#include <fmt/format.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>  // Asio 1.74 uses std::exchange without including it
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on

namespace ondula::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

tcp::endpoint loopback(int port) {
  return {asio::ip::make_address("127.0.0.1"), static_cast<std::uint16_t>(port)};
}

// Sends a LISTEN for each path; false when the connection broke.
bool listen_to(websocket::stream<beast::tcp_stream>& ws, const std::vector<std::string>& paths) {
  beast::error_code ec;
  for (const std::string& path : paths) {
    ws.write(asio::buffer(fmt::format(R"({{"COMMAND":"LISTEN","DATA":"{}"}})", path)), ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> every_tree_path(int port) {
  std::vector<std::string> paths;
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  beast::error_code ec;
  stream.connect(loopback(port), ec);
  if (ec) return paths;
  http::request<http::empty_body> request(http::verb::get, "/", 11);
  request.set(http::field::host, "127.0.0.1");
  http::write(stream, request, ec);
  if (ec) return paths;
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(1u << 30);
  http::read(stream, buffer, parser, ec);
  if (ec) return paths;
  const std::string& text = parser.get().body();
  constexpr std::string_view kKey = "\"FULL_PATH\":\"";
  for (std::size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at + 1)) {
    const std::size_t from = at + kKey.size();
    paths.push_back(text.substr(from, text.find('"', from) - from));
  }
  return paths;
}

struct WsReader::Socket {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
};

WsReader::WsReader(int port, const std::vector<std::string>& paths)
    : socket_(std::make_unique<Socket>()) {
  beast::error_code ec;
  beast::get_lowest_layer(socket_->ws).connect(loopback(port), ec);
  if (!ec) socket_->ws.handshake("127.0.0.1", "/", ec);
  connected_ = !ec && listen_to(socket_->ws, paths);
  if (connected_) thread_ = std::thread([this] { run(); });
}

WsReader::~WsReader() {
  leaving_ = true;
  // Wakes the reading thread without touching the stream object it reads with.
  ::shutdown(beast::get_lowest_layer(socket_->ws).socket().native_handle(), SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

void WsReader::run() {
  beast::flat_buffer buffer;
  for (;;) {
    beast::error_code ec;
    socket_->ws.read(buffer, ec);
    if (ec) {
      if (!leaving_) ended_ = true;
      return;
    }
    buffer.consume(buffer.size());
    messages_.fetch_add(1, std::memory_order_relaxed);
  }
}

struct WsStalled::Socket {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
};

WsStalled::WsStalled(int port, const std::vector<std::string>& paths)
    : socket_(std::make_unique<Socket>()) {
  auto& socket = beast::get_lowest_layer(socket_->ws).socket();
  beast::error_code ec;
  socket.open(tcp::v4(), ec);
  // A small window before the connection is made, so the server's sends back up soon.
  if (!ec) socket.set_option(asio::socket_base::receive_buffer_size(4096), ec);
  if (!ec) socket.connect(loopback(port), ec);
  if (!ec) socket_->ws.handshake("127.0.0.1", "/", ec);
  connected_ = !ec && listen_to(socket_->ws, paths);
}

WsStalled::~WsStalled() = default;

bool WsStalled::dropped() const {
  auto& socket = beast::get_lowest_layer(socket_->ws).socket();
  // The server's close shows as the end of the stream once what it sent before is read (or as a
  // reset): read what waits, which ends the stall, so this is asked once, at the end.
  char scratch[65536];
  for (int reads = 0; reads < 4096; ++reads) {
    const ssize_t n = ::recv(socket.native_handle(), scratch, sizeof scratch, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
  return false;  // still sending: not let go
}

}  // namespace ondula::bench
