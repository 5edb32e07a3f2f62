// Every remote route is documented from the one table, and every documented route is handled.
#include "app/remote_help.h"

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include "app/man_page.h"
#include "base/console.h"
#include "core/backend.h"
#include "core/osc_in.h"
#include "core/param_table.h"

namespace ondula {
namespace {

std::string read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// --help-remote, the manual page and the README say every route that takes a write.
TEST(RemoteHelp, EveryRouteOfTheTableIsInHelpManPageAndReadme) {
  const std::string help = remote_help_text();
  const std::string page = man_page("test");
  const std::string readme = read_file(ONDULA_README);
  ASSERT_FALSE(readme.empty());
  for (const ParamRow& row : param_table()) {
    if (!row.writable()) continue;
    const std::string address = row.address.empty() ? "/ondula/attr/GROUP/" + std::string(row.key)
                                                    : std::string(row.address);
    SCOPED_TRACE(address);
    EXPECT_NE(help.find(address), std::string::npos);
    EXPECT_NE(page.find(roff_text(address)), std::string::npos);
  }
  // The README's list is --help-remote's, line for line: run `ondula --help-remote` to renew it.
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("  /")) {
      EXPECT_NE(readme.find(line), std::string::npos) << line;
    }
  }
}

// Each documented route reaches a handler: none answers "no route" or "unhandled".
TEST(RemoteHelp, EveryDocumentedRouteIsHandled) {
  Backend b;
  b.set_osc_out_enabled(false);
  b.set_attributes({{"DIMMER", {{TargetRecord{{"type", "osc"}, {"path", "/d/1"}}}}}});
  OSCInServer server{b, "127.0.0.1", 0};  // routes only: never started
  std::mutex m;
  std::vector<std::string> lines;
  ConsoleTap tap([&](std::string_view line) {
    std::lock_guard lock(m);
    lines.emplace_back(line);
  });
  for (const RouteHelp& route : remote_routes()) {
    std::string address = route.route.substr(0, route.route.find(' '));
    if (address == "/ondula/link") continue;  // joining a session needs a namespace of its own
    for (const auto& [from, to] : {std::pair{"GROUP", "DIMMER"}, {"/N/", "/1/"}, {"KEY", "amp"}}) {
      if (const auto at = address.find(from); at != std::string::npos)
        address.replace(at, std::string_view(from).size(), to);
    }
    SCOPED_TRACE(address);
    const std::string type =
        route.route.size() > address.size() ? route.route.substr(route.route.find(' ') + 1) : "";
    std::vector<osc::DecodedArg> args;
    for (char tag : type) {
      if (tag == 'f') args.emplace_back(0.5f);
      if (tag == 'i') args.emplace_back(std::int32_t{7000});
      if (tag == 's') args.emplace_back(std::string("127.0.0.1"));
      if (tag == 'T') args.emplace_back(std::int32_t{0});
    }
    {
      std::lock_guard lock(m);
      lines.clear();
    }
    server.on_any(address, args);
    std::lock_guard lock(m);
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find("unhandled"), std::string::npos) << line;
      EXPECT_EQ(line.find("no route"), std::string::npos) << line;
      EXPECT_EQ(line.find("no such parameter"), std::string::npos) << line;
    }
  }
}

}  // namespace
}  // namespace ondula
