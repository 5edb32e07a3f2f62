#pragma once

// The phone page's HTTP paths under /remote/: its embedded files, the PIN's login and what a page
// may do. Everything else on the server stays the OSCQuery tree's.

#include <optional>
#include <string>
#include <string_view>

namespace ondula::web {

class WebPin;

struct PageRequest {
  std::string_view method;  // "GET", "HEAD", "POST"
  std::string_view target;  // "/remote/login", with its query
  std::string_view body;
  // Whether the peer may write with no PIN: this machine or a sender ONDULA_OSC_ALLOW names.
  bool trusted_peer = false;
};

struct PageAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  int retry_after_s = 0;  // sent as Retry-After when not 0
  std::string location;   // sent as Location when not empty (a redirect)
};

// The answer for a path under /remote/, or nothing for any other path:
//   GET  /remote/, /remote/<file>  the embedded files (404 for one that is not);
//   POST /remote/login             the PIN as the body; 200 {"token": "…"}, 403 for a wrong PIN,
//                                  429 while wrong tries are slowed down, 404 with no PIN;
//   GET  /remote/session?token=T   {"pin": bool, "write": bool}: whether a PIN is asked and
//                                  whether this page may write (with its token, if any).
std::optional<PageAnswer> answer_page(const PageRequest& request, WebPin& pin);

}  // namespace ondula::web
