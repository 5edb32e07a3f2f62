#include "web/web_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
// Boost 1.74's Asio uses std::exchange without including it.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
// clang-format on
#include <chrono>
#include <deque>
#include <map>
#include <thread>
#include <unordered_set>

#include "base/console.h"
#include "base/worker_pool.h"
#include "core/backend.h"
#include "core/change_hub.h"
#include "core/osc_in.h"
#include "core/route_value.h"
#include "web/json_text.h"
#include "web/live_nodes.h"
#include "web/oscquery_tree.h"
#include "web/page_route.h"
#include "web/web_pin.h"
#include "web/ws_command.h"

namespace ondula::web {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Sockets of any kind at once: the WebSocket clients and room for page and tree requests. A
// client beyond it is closed on arrival, so no flood of connections costs more than this.
constexpr std::size_t kExtraConnections = 64;
// Writes that arrived over the WebSocket and wait for their worker.
constexpr std::size_t kWriteQueue = 1024;
// How often the sampled nodes are read while someone listens: levels at the default output
// rate, the status line twice a second.
constexpr std::chrono::milliseconds kLevelPeriod{50};
constexpr std::chrono::milliseconds kStatusPeriod{500};

std::string peer_text(const tcp::endpoint& peer) {
  return fmt::format("{}:{}", peer.address().to_string(), peer.port());
}

std::uint32_t ipv4_of(const tcp::endpoint& peer) {
  const auto address = peer.address();
  if (address.is_v4()) return address.to_v4().to_uint();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_uint();
  return 0;
}

}  // namespace

// One message for WebSocket clients, shared by every client it goes to.
struct Outgoing {
  bool binary = false;
  std::string bytes;
};

class WsSession;

struct WebServer::Impl {
  Impl(Backend& b, WebSettings s)
      : backend(b), settings(std::move(s)), pin(settings.pin), routes(b) {}

  Backend& backend;
  WebSettings settings;
  WebPin pin;  // the server's thread alone
  std::atomic<std::uint16_t> port{0};
  std::atomic<std::size_t> client_count{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> refused{0};
  // The server's thread alone touches what follows.
  struct MadeTree {
    std::uint64_t version = 0;
    std::vector<std::string> looks;
    std::shared_ptr<OscQueryTree> tree;  // with the sampled values it was last given
    std::shared_ptr<std::string> whole;  // the text of GET /, made when first asked
    std::string spare;                   // an older text's buffer, for the next
  };
  MadeTree made;
  std::size_t connections = 0;
  std::vector<std::weak_ptr<WsSession>> ws_clients;
  std::vector<std::string> rig_paths;
  std::chrono::steady_clock::time_point last_refusal_line{};
  std::uint64_t refusals_unsaid = 0;
  // Set by the hub's wake, cleared by the delivery it posted: one posted delivery at a time.
  std::atomic<bool> delivery_posted{false};
  // Made by start() before the thread runs; taken from and let go on the server's thread alone.
  std::unique_ptr<ChangeHub::Subscription> subscription;
  // Never started: its handle_datagram runs the remote-control routes for the WebSocket's writes.
  OSCInServer routes;
  std::unique_ptr<WorkerPool> writes;
  // Last, so they go first: the sessions that the context's handlers keep alive end before the
  // counts and lists above that they touch.
  asio::io_context ioc{1};
  tcp::acceptor acceptor{ioc};
  // The sampled nodes (live_nodes.h): the timer runs only while some client listens to one of
  // them, and a value goes out only when it changed. The server's thread alone.
  asio::steady_timer live_timer{ioc};
  bool live_armed = false;
  LiveChanges live_sent;
  RateMeter rate;
  std::chrono::steady_clock::time_point last_status{};
  std::thread thread;

  bool may_read(const tcp::endpoint& peer) const { return settings.allow.allows(ipv4_of(peer)); }
  // With a PIN, writes need the page's token; without, they come from this machine or from
  // senders the operator named.
  bool may_write(const tcp::endpoint& peer, bool has_token) const {
    return pin.required() ? has_token : trusted(peer);
  }
  bool trusted(const tcp::endpoint& peer) const {
    const std::uint32_t ip = ipv4_of(peer);
    if ((ip >> 24) == 127 || peer.address().is_loopback()) return true;
    return !settings.allow.allows_everyone() && settings.allow.allows(ip);
  }

  HostInfo host_info() const {
    HostInfo info;
    const RemoteStatus remote = backend.remote_status();
    if (remote.listening) info.osc_port = static_cast<int>(remote.port);
    info.ws_port = port.load();
    if (settings.bind != "0.0.0.0") info.osc_ip = settings.bind;
    return info;
  }

  // The tree as of now. The copy of the show is made again only when the hub's version or the
  // looks on disk moved, so the requests between two changes (a controller that reads again,
  // pages connecting together) share one copy; the sampled values (levels, status), which move
  // every tick while the output runs, are put into it in place. The text of GET / is kept until
  // either moves. The server's thread alone, which is also the only one that reads the tree.
  std::shared_ptr<const OscQueryTree> tree() {
    // The version is read before the copy: a change made during it makes the next ask copy anew.
    const std::uint64_t version = backend.changes().version();
    std::vector<std::string> looks = settings.looks ? settings.looks() : std::vector<std::string>{};
    auto live = capture_live_values(backend, rate);
    const bool new_state = !made.tree || made.version != version || made.looks != looks;
    if (!new_state && made.tree->live() == live) return made.tree;
    if (new_state) {
      made.tree = std::make_shared<OscQueryTree>(capture_tree_state(backend, looks));
      made.version = version;
      made.looks = std::move(looks);
    }
    made.tree->set_live(std::move(live));
    // The old text's buffer, unless a write still sends it, takes the next one.
    if (made.whole && made.whole.use_count() == 1) made.spare = std::move(*made.whole);
    made.whole.reset();
    return made.tree;
  }

  // The answer to a GET of `target`; the whole tree's text is kept with the tree it came from.
  std::shared_ptr<const std::string> answer(std::string_view target, int& status) {
    const std::shared_ptr<const OscQueryTree> now = tree();
    if (target == "/") {
      if (!made.whole) {
        std::string text = std::move(made.spare);
        text.clear();  // keeps its capacity: a tree of about the same size needs no fresh pages
        now->append_whole(text);
        made.whole = std::make_shared<std::string>(std::move(text));
      }
      status = 200;
      return made.whole;
    }
    QueryAnswer answer = now->answer(target, host_info());
    status = answer.status;
    return std::make_shared<const std::string>(std::move(answer.body));
  }

  // Said at most once a second, with how many there were.
  void refusal_line(const std::string& what) {
    const auto now = std::chrono::steady_clock::now();
    ++refusals_unsaid;
    if (now - last_refusal_line < std::chrono::seconds(1)) return;
    last_refusal_line = now;
    console_line(refusals_unsaid > 1 ? fmt::format("[Web] WARN: {} (and {} more refusals)", what,
                                                   refusals_unsaid - 1)
                                     : fmt::format("[Web] WARN: {}", what));
    refusals_unsaid = 0;
  }

  void accept();
  void deliver_changes();
  // A client listens to a sampled node: the timer starts if it is not running.
  void want_live();
  void sample_live();
  void announce_rig(std::vector<std::shared_ptr<WsSession>>& clients);
  std::vector<std::shared_ptr<WsSession>> live_clients();
  void submit_write(std::string bytes, const tcp::endpoint& peer);
};

class WsSession : public std::enable_shared_from_this<WsSession> {
 public:
  WsSession(WebServer::Impl& server, tcp::socket socket, tcp::endpoint peer, bool has_token)
      : server_(server), ws_(std::move(socket)), peer_(std::move(peer)), has_token_(has_token) {}

  void start(http::request<http::string_body> request) {
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.read_message_max(kMaxFrameBytes);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      // The handshake failed (the client is gone) or the session was closed while it ran.
      if (ec || self->state_ != State::accepting) return self->end();
      self->state_ = State::open;
      if (!self->queue_.empty()) self->write_next();
      self->read();
    });
  }

  bool listens(const std::string& path) const { return listens_.contains(path); }
  bool listens_live() const { return live_listens_ > 0; }
  // Whether messages are still taken: from the handshake on, so a change made once the client
  // has its answer is never missed, until the session ends.
  bool takes_messages() const { return state_ != State::closed; }

  void send(std::shared_ptr<const Outgoing> message) {
    if (state_ == State::closed) return;
    if (queue_.size() >= kMaxQueuedMessages ||
        queued_bytes_ + message->bytes.size() > kMaxQueuedBytes) {
      server_.dropped.fetch_add(1);
      console_line(fmt::format(
          "[Web] WARN: dropped WebSocket client {}: it did not read ({} messages waiting)",
          peer_text(peer_), queue_.size()));
      close();
      return;
    }
    queued_bytes_ += message->bytes.size();
    queue_.push_back(std::move(message));
    // While the handshake runs, what is queued waits for it.
    if (state_ == State::open && queue_.size() == 1) write_next();
  }

  void close() {
    if (state_ == State::closed) return;
    state_ = State::closed;
    queue_.clear();
    beast::error_code ignored;  // the socket may be gone already; closing is all that is left
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

 private:
  void read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return self->end();  // closed, timed out or broken: the session ends
      self->on_frame();
      self->buffer_.consume(self->buffer_.size());
      if (self->state_ == State::open) self->read();
    });
  }

  void on_frame() {
    const std::string_view data(static_cast<const char*>(buffer_.data().data()),
                                buffer_.data().size());
    if (!ws_.got_text()) {
      if (!server_.may_write(peer_, has_token_)) {
        server_.refusal_line(
            server_.pin.required()
                ? fmt::format("refused a write from {}: it has no token from the PIN",
                              peer_text(peer_))
                : fmt::format("refused a write from {}: only this machine and the senders "
                              "ONDULA_OSC_ALLOW names may write",
                              peer_text(peer_)));
        return;
      }
      server_.submit_write(std::string(data), peer_);
      return;
    }
    std::string problem;
    const auto command = parse_ws_command(data, problem);
    if (!command) {
      server_.refusal_line(fmt::format("ignored a command from {}: {}", peer_text(peer_), problem));
      return;
    }
    const bool live = is_live_path(command->path);
    if (command->kind == WsCommand::Kind::ignore) {
      if (listens_.erase(command->path) && live) --live_listens_;
    } else if (listens_.size() < kMaxListens) {
      if (listens_.insert(command->path).second && live) {
        ++live_listens_;
        server_.want_live();
      }
    } else {
      server_.refusal_line(fmt::format("{} listens to {} paths already: no more", peer_text(peer_),
                                       listens_.size()));
    }
  }

  void write_next() {
    // The handler keeps the message alive: close() may empty the queue while it is written.
    std::shared_ptr<const Outgoing> next = queue_.front();
    ws_.binary(next->binary);
    ws_.async_write(asio::buffer(next->bytes),
                    [self = shared_from_this(), next](beast::error_code ec, std::size_t) {
                      if (ec) return self->end();  // the client is gone
                      if (self->state_ != State::open || self->queue_.empty()) return;
                      self->queued_bytes_ -= self->queue_.front()->bytes.size();
                      self->queue_.pop_front();
                      if (!self->queue_.empty()) self->write_next();
                    });
  }

  void end() {
    if (ended_) return;
    ended_ = true;
    state_ = State::closed;
    queue_.clear();
    server_.client_count.fetch_sub(1);
    --server_.connections;
  }

  WebServer::Impl& server_;
  websocket::stream<beast::tcp_stream> ws_;
  tcp::endpoint peer_;
  beast::flat_buffer buffer_;
  std::unordered_set<std::string> listens_;
  std::size_t live_listens_ = 0;  // of listens_, the sampled nodes'
  std::deque<std::shared_ptr<const Outgoing>> queue_;
  std::size_t queued_bytes_ = 0;
  bool has_token_ = false;
  enum class State { accepting, open, closed };
  State state_ = State::accepting;
  bool ended_ = false;
};

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(WebServer::Impl& server, tcp::socket socket, tcp::endpoint peer)
      : server_(server), stream_(std::move(socket)), peer_(std::move(peer)) {}
  ~HttpSession() {
    if (!upgraded_) --server_.connections;
  }

  void read() {
    parser_.emplace();
    parser_->header_limit(kMaxHeaderBytes);
    parser_->body_limit(kMaxBodyBytes);
    // The whole request must arrive within the time-out: a client that trickles its header
    // costs a socket for that long and nothing more.
    stream_.expires_after(server_.settings.read_timeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       if (ec) return self->fail(ec);
                       self->on_request();
                     });
  }

 private:
  void fail(beast::error_code ec) {
    if (ec == http::error::header_limit || ec == http::error::body_limit) {
      reply(http::status::payload_too_large, "", false);
      return;
    }
    // Anything else (end of stream, time-out, reset) ends the connection: nothing to say.
    close();
  }

  void close() {
    beast::error_code ignored;  // the peer may have gone first
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  void on_request() {
    http::request<http::string_body> request = parser_->release();
    if (websocket::is_upgrade(request)) return upgrade(std::move(request));
    if (server_.settings.page && serve_page(request)) return;
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      reply(http::status::method_not_allowed, "", request.keep_alive());
      return;
    }
    int status = 200;
    auto body =
        server_.answer(std::string_view(request.target().data(), request.target().size()), status);
    reply_shared(static_cast<http::status>(status), std::move(body), request.keep_alive(),
                 request.method() == http::verb::head);
  }

  void upgrade(http::request<http::string_body> request) {
    if (server_.client_count.load() >= server_.settings.max_clients) {
      server_.refused.fetch_add(1);
      server_.refusal_line(
          fmt::format("refused WebSocket client {}: {} clients already (at most {})",
                      peer_text(peer_), server_.client_count.load(), server_.settings.max_clients));
      reply(http::status::service_unavailable, "", false);
      return;
    }
    upgraded_ = true;
    server_.client_count.fetch_add(1);
    stream_.expires_never();
    beast::error_code ignored;  // a socket that keeps the kernel's default buffer still works
    stream_.socket().set_option(asio::socket_base::send_buffer_size(kClientSendBuffer), ignored);
    const std::string_view target(request.target().data(), request.target().size());
    auto session = std::make_shared<WsSession>(server_, stream_.release_socket(), peer_,
                                               server_.pin.accepts(query_value(target, "token")));
    server_.ws_clients.push_back(session);
    session->start(std::move(request));
  }

  // The page's paths; false for any other, which the tree answers.
  bool serve_page(const http::request<http::string_body>& request) {
    const std::string_view method(request.method_string().data(), request.method_string().size());
    const std::string_view target(request.target().data(), request.target().size());
    auto answer =
        answer_page({method, target, request.body(), server_.trusted(peer_)}, server_.pin);
    if (!answer) return false;
    auto response = make_response(static_cast<http::status>(answer->status), request.keep_alive());
    if (!answer->content_type.empty())
      response->set(http::field::content_type, answer->content_type);
    if (answer->retry_after_s > 0)
      response->set(http::field::retry_after, std::to_string(answer->retry_after_s));
    if (!answer->location.empty()) response->set(http::field::location, answer->location);
    // The page changes with the program: a browser asks again rather than keep an old module.
    response->set(http::field::cache_control, "no-cache");
    send(std::move(response), std::move(answer->body), request.method() == http::verb::head);
    return true;
  }

  template <class Body = http::string_body>
  std::shared_ptr<http::response<Body>> make_response(http::status status, bool keep_alive) {
    auto response = std::make_shared<http::response<Body>>(status, 11);
    response->set(http::field::server, "Ondula");
    response->set(http::field::access_control_allow_origin, "*");
    response->keep_alive(keep_alive);
    return response;
  }

  void reply(http::status status, std::string body, bool keep_alive, bool head = false) {
    auto response = make_response(status, keep_alive);
    if (!body.empty()) response->set(http::field::content_type, "application/json");
    send(std::move(response), std::move(body), head);
  }

  void send(std::shared_ptr<http::response<http::string_body>> response, std::string body,
            bool head) {
    if (!head) response->body() = std::move(body);
    response->prepare_payload();
    if (head) response->body().clear();
    write(std::move(response), nullptr);
  }

  // A tree's JSON, written from where the tree keeps it rather than copied: `body` lives until
  // the write ends.
  void reply_shared(http::status status, std::shared_ptr<const std::string> body, bool keep_alive,
                    bool head) {
    auto response = make_response<http::span_body<const char>>(status, keep_alive);
    if (!body->empty()) response->set(http::field::content_type, "application/json");
    response->body() = {body->data(), body->size()};
    response->prepare_payload();
    if (head) response->body() = {};
    write(std::move(response), std::move(body));
  }

  template <class Body>
  void write(std::shared_ptr<http::response<Body>> response, std::shared_ptr<const void> keep) {
    stream_.expires_after(server_.settings.read_timeout);
    http::async_write(
        stream_, *response,
        [self = shared_from_this(), response, keep](beast::error_code ec, std::size_t) {
          if (ec || !response->keep_alive()) return self->close();
          self->read();
        });
  }

  WebServer::Impl& server_;
  beast::tcp_stream stream_;
  tcp::endpoint peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool upgraded_ = false;
};

void WebServer::Impl::accept() {
  acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;  // the server stops
    if (!ec) {
      beast::error_code peer_error;
      const tcp::endpoint peer = socket.remote_endpoint(peer_error);
      if (peer_error) {
        // Gone between accept and now: nothing to serve.
      } else if (!may_read(peer)) {
        refusal_line(fmt::format("refused {}: not in ONDULA_OSC_ALLOW", peer_text(peer)));
      } else if (connections >= settings.max_clients + kExtraConnections) {
        refusal_line(
            fmt::format("refused {}: {} connections already", peer_text(peer), connections));
      } else {
        ++connections;
        std::make_shared<HttpSession>(*this, std::move(socket), peer)->read();
      }
    } else {
      refusal_line(fmt::format("could not accept a connection: {}", ec.message()));
    }
    accept();
  });
}

std::vector<std::shared_ptr<WsSession>> WebServer::Impl::live_clients() {
  std::vector<std::shared_ptr<WsSession>> live;
  std::erase_if(ws_clients, [&live](const std::weak_ptr<WsSession>& weak) {
    auto session = weak.lock();
    if (!session) return true;
    if (session->takes_messages()) live.push_back(std::move(session));
    return false;
  });
  return live;
}

void WebServer::Impl::announce_rig(std::vector<std::shared_ptr<WsSession>>& clients) {
  const std::shared_ptr<const OscQueryTree> tree_now = tree();
  const OscQueryTree& now = *tree_now;
  std::vector<std::string> paths = now.rig_paths();
  std::vector<std::string> before = rig_paths;
  std::sort(before.begin(), before.end());
  std::vector<std::string> after = paths;
  std::sort(after.begin(), after.end());
  std::vector<std::string> added, removed;
  std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                      std::back_inserter(added));
  std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                      std::back_inserter(removed));
  rig_paths = std::move(paths);
  if (clients.empty()) return;
  // A path under one that is added or removed as well goes with it.
  const auto covered = [](const std::vector<std::string>& set, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos &&
           std::binary_search(set.begin(), set.end(), path.substr(0, slash));
  };
  std::vector<std::shared_ptr<const Outgoing>> messages;
  for (const std::string& path : removed) {
    if (covered(removed, path)) continue;
    std::string text = "{\"COMMAND\":\"PATH_REMOVED\",\"DATA\":";
    append_json_string(text, path);
    text += '}';
    messages.push_back(std::make_shared<const Outgoing>(Outgoing{false, std::move(text)}));
  }
  for (const std::string& path : added) {
    if (covered(added, path)) continue;
    std::string text = "{\"COMMAND\":\"PATH_ADDED\",\"DATA\":" + now.node_json(path) + "}";
    messages.push_back(std::make_shared<const Outgoing>(Outgoing{false, std::move(text)}));
  }
  if (!messages.empty()) {
    // For clients that only re-read what changed: the container of every group.
    messages.push_back(std::make_shared<const Outgoing>(
        Outgoing{false, R"({"COMMAND":"PATH_CHANGED","DATA":"/ondula/attr"})"}));
  }
  for (const auto& client : clients) {
    for (const auto& message : messages)
      client->send(message);
  }
}

void WebServer::Impl::deliver_changes() {
  delivery_posted.store(false);
  if (!subscription) return;  // the server stops
  std::vector<Change> changes = subscription->take();
  auto clients = live_clients();
  for (const Change& change : changes) {
    if (change.address == kRigAddress) {
      announce_rig(clients);
      continue;
    }
    std::vector<WsSession*> listeners;
    for (const auto& client : clients) {
      if (client->listens(change.address)) listeners.push_back(client.get());
    }
    if (listeners.empty()) continue;
    const auto route = route_of(change.address);
    if (!route) continue;
    // A key that went back to its group now reads the group's value.
    const Value value = !change.value.is_none() ? change.value
                        : route->is_group_key()
                            ? backend.read_param(route->reference(), route->row->key)
                            : backend.read(change.address);
    auto message = std::make_shared<Outgoing>();
    message->binary = true;
    std::vector<std::uint8_t> bytes;
    if (!encode_route_value(change.address, *route->row, value, bytes)) continue;
    message->bytes.assign(bytes.begin(), bytes.end());
    std::shared_ptr<const Outgoing> shared = std::move(message);
    for (WsSession* listener : listeners)
      listener->send(shared);
  }
}

void WebServer::Impl::want_live() {
  if (live_armed) return;
  live_armed = true;
  live_timer.expires_after(std::chrono::milliseconds(0));
  live_timer.async_wait([this](beast::error_code ec) {
    if (!ec) sample_live();  // else the server stops
  });
}

void WebServer::Impl::sample_live() {
  live_armed = false;
  std::vector<std::shared_ptr<WsSession>> listeners = live_clients();
  std::erase_if(listeners, [](const auto& client) { return !client->listens_live(); });
  if (listeners.empty()) {
    // Nobody listens: nothing is sampled until someone does, and then everything is new.
    live_sent.forget();
    rate.reset();
    return;
  }
  // The last frame, and a request for the next: the output thread copies it when it can.
  std::map<std::string, Value, std::less<>> values;
  if (const auto frame = backend.level_tap().take()) values = group_levels(*frame);
  const auto now = std::chrono::steady_clock::now();
  if (now - last_status >= kStatusPeriod) {
    last_status = now;
    values.merge(capture_status_values(backend, rate));
  }
  std::vector<WsSession*> to;
  for (const auto& [path, value] : values) {
    to.clear();
    for (const auto& client : listeners) {
      if (client->listens(path)) to.push_back(client.get());
    }
    if (to.empty() || !live_sent.changed(path, value)) continue;
    const std::vector<std::uint8_t> bytes = encode_live_value(path, value);
    const auto message =
        std::make_shared<const Outgoing>(Outgoing{true, std::string(bytes.begin(), bytes.end())});
    for (WsSession* client : to)
      client->send(message);
  }
  live_armed = true;
  live_timer.expires_after(kLevelPeriod);
  live_timer.async_wait([this](beast::error_code ec) {
    if (!ec) sample_live();
  });
}

void WebServer::Impl::submit_write(std::string bytes, const tcp::endpoint& peer) {
  const std::string ip = peer.address().to_string();
  const std::size_t weight = bytes.size();
  // Port 0: a reply (the looks' list) has no UDP port to go back to.
  if (!writes->try_submit(
          [this, bytes = std::move(bytes), ip] {
            routes.handle_datagram(
                std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), ip,
                0);
          },
          weight)) {
    refusal_line(fmt::format("dropped a write from {}: {} writes wait already", ip, kWriteQueue));
  }
}

WebServer::WebServer(Backend& backend, WebSettings settings)
    : impl_(std::make_unique<Impl>(backend, std::move(settings))) {}

WebServer::~WebServer() {
  stop();
}

void WebServer::start() {
  Impl& s = *impl_;
  const tcp::endpoint endpoint(asio::ip::make_address(s.settings.bind), s.settings.port);
  s.acceptor.open(endpoint.protocol());
  s.acceptor.set_option(asio::socket_base::reuse_address(true));
  s.acceptor.bind(endpoint);
  s.acceptor.listen(asio::socket_base::max_listen_connections);
  s.port.store(s.acceptor.local_endpoint().port());
  s.writes = std::make_unique<WorkerPool>(1, kWriteQueue, "WebOSC", std::size_t{4} << 20);
  s.rig_paths = s.tree()->rig_paths();
  s.subscription = s.backend.changes().subscribe([&s] {
    if (!s.delivery_posted.exchange(true)) asio::post(s.ioc, [&s] { s.deliver_changes(); });
  });
  s.accept();
  s.thread = std::thread([&s] {
    ::pthread_setname_np(::pthread_self(), "Web");
    s.ioc.run();
  });
}

void WebServer::stop() {
  Impl& s = *impl_;
  if (!s.thread.joinable()) return;
  asio::post(s.ioc, [&s] {
    // On the server's thread, which alone takes from the subscription: no wake after this.
    s.subscription.reset();
    beast::error_code ignored;  // closing what may be closed already
    s.acceptor.close(ignored);
    s.live_timer.cancel();
    for (const auto& client : s.live_clients())
      client->close();
    s.ioc.stop();
  });
  s.thread.join();
  s.writes.reset();  // handles what waits, then joins
}

std::uint16_t WebServer::port() const {
  return impl_->port.load();
}
std::size_t WebServer::clients() const {
  return impl_->client_count.load();
}
std::uint64_t WebServer::dropped_clients() const {
  return impl_->dropped.load();
}
std::uint64_t WebServer::refused_clients() const {
  return impl_->refused.load();
}

}  // namespace ondula::web
