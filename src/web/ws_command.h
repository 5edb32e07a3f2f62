#pragma once

// The commands a WebSocket client sends in text frames, as OSCQuery names them:
// {"COMMAND": "LISTEN", "DATA": "/ondula/master/speed"} and the same with "IGNORE".

#include <optional>
#include <string>
#include <string_view>

namespace ondula::web {

struct WsCommand {
  enum class Kind { listen, ignore };
  Kind kind = Kind::listen;
  std::string path;
};

// Longest path a command may name.
inline constexpr std::size_t kMaxCommandPathBytes = 1024;

// The command in `text`, or why it is none ("not JSON", "no COMMAND", "unknown COMMAND
// 'FOO'") in `problem`.
std::optional<WsCommand> parse_ws_command(std::string_view text, std::string& problem);

}  // namespace ondula::web
