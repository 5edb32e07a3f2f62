#include "app/web_service.h"

#include <fmt/format.h>

#include "base/console.h"
#include "core/backend.h"
#include "effects/catalog.h"

namespace ondula {
namespace {

std::unique_ptr<web::WebServer> start_web_server(Backend& backend, const RemoteSettings& settings,
                                                 const EffectsDirs& dirs) {
  if (!settings.http_port) {
    console_line("[Web] Off (--http 0): no OSCQuery and no WebSocket.");
    return nullptr;
  }
  web::WebSettings web;
  web.bind = backend.osc_bind();
  web.port = *settings.http_port;
  web.allow = settings.allow;
  web.max_clients = settings.http_max_clients;
  web.looks = [dirs] { return effect_names(dirs); };
  auto server = std::make_unique<web::WebServer>(backend, web);
  try {
    server->start();
  } catch (const std::exception& e) {
    console_line(
        fmt::format("[Web] WARN: OSCQuery and the WebSocket are off: cannot listen on {}:{}: {}",
                    web.bind, web.port, e.what()));
    return nullptr;
  }
  console_line(fmt::format("[Web] OSCQuery on http://{}:{}/ (WebSocket on the same port)", web.bind,
                           server->port()));
  return server;
}

}  // namespace

WebService start_web_service(Backend& backend, const RemoteSettings& settings,
                             const EffectsDirs& dirs) {
  WebService service;
  service.server = start_web_server(backend, settings, dirs);
  const RemoteStatus remote = backend.remote_status();
  web::Announcement what;
  if (service.server) what.http_port = service.server->port();
  if (remote.listening) what.osc_port = static_cast<std::uint16_t>(remote.port);
  if (!settings.mdns) {
    console_line("[mDNS] Off (--no-mdns): the show is not announced.");
  } else if (what.http_port || what.osc_port) {
    service.announcer = std::make_unique<web::DnsSdAnnouncer>(what);
  }
  return service;
}

void WebService::stop() {
  announcer.reset();
  if (server) server->stop();
}

}  // namespace ondula
