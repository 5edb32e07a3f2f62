#include "web/ws_command.h"

#include <nlohmann/json.hpp>

namespace ondula::web {
namespace {

// A command is a flat object: anything nested deeper is refused before the parser builds it.
bool nests_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > limit) return true;
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::optional<WsCommand> parse_ws_command(std::string_view text, std::string& problem) {
  if (nests_deeper_than(text, 4)) {
    problem = "nested too deep";
    return std::nullopt;
  }
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) {
    problem = "not a JSON object";
    return std::nullopt;
  }
  const auto command = doc.find("COMMAND");
  if (command == doc.end() || !command->is_string()) {
    problem = "no COMMAND";
    return std::nullopt;
  }
  WsCommand out;
  const auto& name = command->get_ref<const std::string&>();
  if (name == "LISTEN") {
    out.kind = WsCommand::Kind::listen;
  } else if (name == "IGNORE") {
    out.kind = WsCommand::Kind::ignore;
  } else {
    problem = "unknown COMMAND";
    return std::nullopt;
  }
  const auto data = doc.find("DATA");
  if (data == doc.end() || !data->is_string()) {
    problem = "no DATA path";
    return std::nullopt;
  }
  out.path = data->get<std::string>();
  if (out.path.empty() || out.path.front() != '/' || out.path.size() > kMaxCommandPathBytes) {
    problem = "DATA is no path";
    return std::nullopt;
  }
  return out;
}

}  // namespace ondula::web
