#include "app/web_service.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include "base/console.h"
#include "core/backend.h"
#include "effects/catalog.h"

namespace ondula {
namespace {

// The address a phone on the network reaches: the bound one, or with every interface bound the
// first that is not loopback.
std::string page_host(const std::string& bind) {
  if (bind != "0.0.0.0") return bind;
  std::string host = "127.0.0.1";
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return host;
  for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) {
      host = text;
      break;
    }
  }
  ::freeifaddrs(list);
  return host;
}

std::unique_ptr<web::WebServer> start_web_server(Backend& backend, const RemoteSettings& settings,
                                                 const EffectsDirs& dirs, PhonePage& page) {
  if (!settings.http_port) {
    console_line("[Web] Off (--http 0): no OSCQuery and no WebSocket.");
    page.off = "--http 0";
    return nullptr;
  }
  web::WebSettings web;
  web.bind = backend.osc_bind();
  web.port = *settings.http_port;
  web.allow = settings.allow;
  web.max_clients = settings.http_max_clients;
  web.page = settings.web_page;
  web.pin = settings.web_pin;
  web.looks = [dirs] { return effect_names(dirs); };
  auto server = std::make_unique<web::WebServer>(backend, web);
  try {
    server->start();
  } catch (const std::exception& e) {
    console_line(
        fmt::format("[Web] WARN: OSCQuery and the WebSocket are off: cannot listen on {}:{}: {}",
                    web.bind, web.port, e.what()));
    page.off = fmt::format("the web server cannot listen on {}:{}", web.bind, web.port);
    return nullptr;
  }
  console_line(fmt::format("[Web] OSCQuery on http://{}:{}/ (WebSocket on the same port)", web.bind,
                           server->port()));
  if (!settings.web_page) {
    console_line("[Web] Phone page off (--no-web).");
    page.off = "--no-web";
  } else {
    page.url = fmt::format("http://{}:{}/remote/", page_host(web.bind), server->port());
    console_line(fmt::format(
        "[Web] Phone page on {} ({})", page.url,
        !web.pin.empty() ? "writes need the PIN"
        : settings.allow.allows_everyone()
            ? "no PIN: writes from this machine only"
            : "no PIN: writes from this machine and the senders ONDULA_OSC_ALLOW names"));
  }
  return server;
}

}  // namespace

WebService start_web_service(Backend& backend, const RemoteSettings& settings,
                             const EffectsDirs& dirs) {
  WebService service;
  service.server = start_web_server(backend, settings, dirs, service.phone_page);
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
