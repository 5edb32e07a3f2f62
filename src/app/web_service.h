#pragma once

// The web server as the program runs it: on the remote-control address, with the allowlist, and
// the looks of the effect library.

#include <memory>

#include "app/remote_settings.h"
#include "effects/dirs.h"
#include "web/web_server.h"

namespace ondula {

// Starts the server as `settings` ask and says so in one line; when the port cannot be had, one
// WARN line with the reason and nullptr, and everything else goes on. nullptr too when off.
std::unique_ptr<web::WebServer> start_web_server(Backend& backend, const RemoteSettings& settings,
                                                 const EffectsDirs& dirs);

}  // namespace ondula
