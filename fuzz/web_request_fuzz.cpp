// What the web server does with text from a client, without the sockets: a request's target
// through the OSCQuery tree (its percent-decoding, lookup and attribute answers), a WebSocket
// command through its JSON reader, and any text through the JSON string writer. Every JSON answer
// must parse. The first byte picks which; the tree is made once from a rig with awkward names.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/backend.h"
#include "web/json_text.h"
#include "web/oscquery_tree.h"
#include "web/ws_command.h"

namespace {

const ondula::web::OscQueryTree& tree() {
  static ondula::Backend* backend = [] {
    auto* b = new ondula::Backend();
    for (const char* group : {"DIMMER", "P\xc3\xa9N \"1\"", "X%2F"}) {
      for (int i = 1; i <= 3; ++i)
        b->add_attribute_target(group, "osc", {.path = "/t/" + std::to_string(i)});
    }
    b->set_param_for_attr("DIMMER#2", "amp", ondula::Value(12.5));
    return b;
  }();
  static const ondula::web::OscQueryTree kTree(
      ondula::web::capture_tree_state(*backend, {"Look \"one\"", "L\xc3\xa4mp"}));
  return kTree;
}

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto answer = tree().answer(text, {"Ondula", "", 8000, 8080});
      require(answer.status == 200 ? nlohmann::json::accept(answer.body) : answer.body.empty());
      break;
    }
    case 1: {
      std::string problem;
      const auto command = ondula::web::parse_ws_command(text, problem);
      require(command.has_value() == problem.empty());
      break;
    }
    default: {
      std::string out;
      ondula::web::append_json_string(out, text);
      require(nlohmann::json::accept(out));
      break;
    }
  }
  return 0;
}
