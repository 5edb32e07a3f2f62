#include "web/page_route.h"

#include <fmt/format.h>

#include "web/page_files.h"
#include "web/web_pin.h"

namespace ondula::web {
namespace {

constexpr std::string_view kJson = "application/json";

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r' ||
                           text.front() == '\t'))
    text.remove_prefix(1);
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
    text.remove_suffix(1);
  return text;
}

PageAnswer login(const PageRequest& request, WebPin& pin) {
  if (!pin.required()) return {404, std::string(kJson), R"({"error":"no PIN is asked"})", 0, ""};
  const WebPin::Login result = pin.login(trimmed(request.body));
  const int wait_s = static_cast<int>((result.retry_after.count() + 999) / 1000);
  switch (result.result) {
    case WebPin::Login::Result::token:
      // A token is hex digits alone: nothing in it needs escaping.
      return {200, std::string(kJson), fmt::format(R"({{"token":"{}"}})", result.token), 0, ""};
    case WebPin::Login::Result::wrong:
      return {403, std::string(kJson),
              fmt::format(R"({{"error":"wrong PIN","retry_after":{}}})", wait_s), wait_s, ""};
    case WebPin::Login::Result::wait:
      break;
  }
  return {429, std::string(kJson),
          fmt::format(R"({{"error":"too many wrong tries","retry_after":{}}})", wait_s), wait_s,
          ""};
}

}  // namespace

std::optional<PageAnswer> answer_page(const PageRequest& request, WebPin& pin) {
  const std::string_view target = request.target;
  const std::string_view path = target.substr(0, target.find('?'));
  if (path == "/remote") return PageAnswer{301, "", "", 0, "/remote/"};
  if (!path.starts_with("/remote/")) return std::nullopt;
  if (path == "/remote/login") {
    if (request.method != "POST") return PageAnswer{405, "", "", 0, ""};
    return login(request, pin);
  }
  if (request.method != "GET" && request.method != "HEAD") return PageAnswer{405, "", "", 0, ""};
  if (path == "/remote/session") {
    const bool write =
        pin.required() ? pin.accepts(query_value(target, "token")) : request.trusted_peer;
    return PageAnswer{200, std::string(kJson),
                      fmt::format(R"({{"pin":{},"write":{}}})", pin.required(), write), 0, ""};
  }
  const EmbeddedFile* file = find_page_file(path);
  if (!file) return PageAnswer{404, "", "", 0, ""};
  return PageAnswer{200, std::string(content_type_of(file->name)), std::string(file->bytes), 0, ""};
}

}  // namespace ondula::web
