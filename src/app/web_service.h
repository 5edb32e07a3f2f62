#pragma once

// The web server as the program runs it: on the remote-control address, with the allowlist and
// the looks of the effect library, announced on the network by DNS-SD.

#include <memory>

#include "app/remote_settings.h"
#include "effects/dirs.h"
#include "ui/phone_page.h"
#include "web/dns_sd.h"
#include "web/web_server.h"

namespace ondula {

struct WebService {
  std::unique_ptr<web::WebServer> server;
  std::unique_ptr<web::DnsSdAnnouncer> announcer;
  // The address start-up printed for the phone page, or why there is none; the window shows it.
  PhonePage phone_page;

  // Withdraws the announcement, then closes every connection.
  void stop();
};

// Starts the server as `settings` ask and says so in one line; when the port cannot be had, one
// WARN line with the reason, and everything else goes on without it. Then announces the server
// and remote control, unless --no-mdns.
WebService start_web_service(Backend& backend, const RemoteSettings& settings,
                             const EffectsDirs& dirs);

}  // namespace ondula
