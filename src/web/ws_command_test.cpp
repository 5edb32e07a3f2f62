#include "web/ws_command.h"

#include <gtest/gtest.h>

namespace ondula::web {
namespace {

TEST(WsCommand, ListenAndIgnoreNameOnePath) {
  struct Case {
    std::string text;
    bool ok;
    WsCommand::Kind kind;
    std::string path_or_problem;
  };
  const Case cases[] = {
      {R"({"COMMAND":"LISTEN","DATA":"/ondula/bpm"})", true, WsCommand::Kind::listen,
       "/ondula/bpm"},
      {R"({"DATA":"/a","COMMAND":"IGNORE","EXTRA":[1]})", true, WsCommand::Kind::ignore, "/a"},
      {"not json", false, {}, "not a JSON object"},
      {"[1,2]", false, {}, "not a JSON object"},
      {R"({"COMMAND":"DANCE","DATA":"/a"})", false, {}, "unknown COMMAND"},
      {R"({"COMMAND":5})", false, {}, "no COMMAND"},
      {R"({"COMMAND":"LISTEN"})", false, {}, "no DATA path"},
      {R"({"COMMAND":"LISTEN","DATA":"relative"})", false, {}, "DATA is no path"},
      {R"({"COMMAND":"LISTEN","DATA":"/)" + std::string(2000, 'a') + "\"}",
       false,
       {},
       "DATA is no path"},
      {std::string(100, '[') + std::string(100, ']'), false, {}, "nested too deep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    std::string problem;
    const auto command = parse_ws_command(c.text, problem);
    ASSERT_EQ(command.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(command->kind, c.kind);
      EXPECT_EQ(command->path, c.path_or_problem);
    } else {
      EXPECT_EQ(problem, c.path_or_problem);
    }
  }
}

}  // namespace
}  // namespace ondula::web
