#include "web/oscquery_tree.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/console.h"
#include "core/backend.h"
#include "core/param_table.h"
#include "web/live_nodes.h"

namespace ondula::web {
namespace {

using nlohmann::json;

class OscQueryTreeTest : public ::testing::Test {
 protected:
  OscQueryTreeTest() {
    for (int i = 1; i <= 3; ++i)
      backend_.add_attribute_target("DIMMER", "osc", {.path = "/dim/" + std::to_string(i)});
    backend_.add_attribute_target("PAN", "osc", {.path = "/pan/1"});
    backend_.set_param_for_attr("DIMMER", "amp", Value(80.0));
    backend_.set_param_for_attr("DIMMER#2", "speed", Value(2.5));
    backend_.write("/ondula/master/size", Value(0.5));
  }
  OscQueryTree tree() {
    return OscQueryTree(capture_tree_state(backend_, {"Dimmer chase", "Ola"}));
  }
  json get(const std::string& target) {
    const QueryAnswer a = tree().answer(target, host_);
    EXPECT_EQ(a.status, 200) << target;
    return json::parse(a.body);
  }
  Backend backend_;
  HostInfo host_{"Ondula", "", 8000, 8080};
};

// Every route of the table is a node where its address says, as the table describes it.
TEST_F(OscQueryTreeTest, EveryGlobalRouteIsANodeWithTheTablesAttributes) {
  const json root = get("/");
  EXPECT_EQ(root["FULL_PATH"], "/");
  for (const ParamRow& row : param_table()) {
    if (row.address.empty()) continue;
    SCOPED_TRACE(std::string(row.address));
    const json* node = &root;
    std::string path;
    for (std::size_t at = 1; at < row.address.size();) {
      const std::size_t end = std::min(row.address.find('/', at), row.address.size());
      const std::string segment(row.address.substr(at, end - at));
      path += "/" + segment;
      ASSERT_TRUE(node->contains("CONTENTS"));
      node = &(*node)["CONTENTS"][segment];
      EXPECT_EQ((*node)["FULL_PATH"], path);
      at = end + 1;
    }
    EXPECT_EQ((*node)["TYPE"], row.type.empty() ? "N" : std::string(row.type));
    const int access = (*node)["ACCESS"];
    EXPECT_EQ(access, row.is_command() ? 2 : row.readable() + 2 * row.writable());
    EXPECT_EQ(node->contains("VALUE"), row.readable() && !row.is_command());
    if (row.control) {
      EXPECT_EQ((*node)["RANGE"][0]["MIN"], row.control->min);
      EXPECT_EQ((*node)["RANGE"][0]["MAX"], row.control->max);
    }
    EXPECT_EQ((*node)["DESCRIPTION"], std::string(row.description));
  }
  EXPECT_EQ(root["CONTENTS"]["ondula"]["CONTENTS"]["master"]["CONTENTS"]["size"]["VALUE"][0], 0.5);
  const json looks = root["CONTENTS"]["ondula"]["CONTENTS"]["effect"]["CONTENTS"]["looks"];
  EXPECT_EQ(looks["ACCESS"], 1);
  EXPECT_EQ(looks["RANGE"][0]["VALS"], json({"Dimmer chase", "Ola"}));
}

TEST_F(OscQueryTreeTest, GroupsAndTargetsCarryTheirKeysAsTheEvaluationReadsThem) {
  const json dimmer = get("/ondula/attr/DIMMER");
  EXPECT_EQ(dimmer["CONTENTS"]["amp"]["VALUE"][0], 80.0);
  EXPECT_EQ(dimmer["CONTENTS"]["amp"]["FULL_PATH"], "/ondula/attr/DIMMER/amp");
  EXPECT_EQ(dimmer["CONTENTS"]["3"]["FULL_PATH"], "/ondula/attr/DIMMER/3");
  EXPECT_FALSE(dimmer["CONTENTS"].contains("4"));
  // A target reads its own value over its group's.
  EXPECT_EQ(dimmer["CONTENTS"]["2"]["CONTENTS"]["speed"]["VALUE"][0], 2.5);
  EXPECT_EQ(dimmer["CONTENTS"]["1"]["CONTENTS"]["amp"]["VALUE"][0], 80.0);
  EXPECT_EQ(get("/ondula/attr/DIMMER/2/speed?VALUE"), json::parse(R"({"VALUE":[2.5]})"));
  EXPECT_EQ(get("/ondula/attr/PAN/1/wave")["TYPE"], "s");
  // The groups by name, for a client that shows groups without reading every target.
  const json groups = get("/ondula/rig/groups");
  EXPECT_EQ(groups["ACCESS"], 1);
  EXPECT_EQ(groups["RANGE"][0]["VALS"], json({"DIMMER", "PAN"}));
  EXPECT_EQ(tree().rig_paths(),
            (std::vector<std::string>{"/ondula/attr/DIMMER", "/ondula/attr/DIMMER/1",
                                      "/ondula/attr/DIMMER/2", "/ondula/attr/DIMMER/3",
                                      "/ondula/attr/PAN", "/ondula/attr/PAN/1"}));
}

TEST_F(OscQueryTreeTest, QueriesAnswerWithTheProposalsCodes) {
  struct Case {
    std::string target;
    int status;
    std::string body;  // JSON, compared as a document; empty: no body
  };
  const Case cases[] = {
      {"/ondula/master/speed?VALUE", 200, R"({"VALUE":[1.0]})"},
      {"/ondula/master/speed?TYPE", 200, R"({"TYPE":"f"})"},
      {"/ondula/master/speed?UNIT", 200, R"({"UNIT":["x"]})"},
      {"/ondula/master/speed?RANGE", 200, R"({"RANGE":[{"MIN":0.0,"MAX":4.0}]})"},
      {"/ondula/master/speed?CLIPMODE", 200, R"({"CLIPMODE":["none"]})"},
      {"/ondula/master/speed/", 200, ""},  // a trailing slash names the same node
      {"/ondula/out/target?VALUE", 200, R"({"VALUE":["127.0.0.1",7000]})"},
      {"/ondula/link?VALUE", 200, R"({"VALUE":[false]})"},
      {"/ondula/effect/apply?VALUE", 204, ""},  // write-only
      {"/ondula/tap?VALUE", 204, ""},
      {"/ondula?VALUE", 204, ""},  // a container
      {"/ondula/master/speed?BOGUS", 400, ""},
      {"/ondula/nope", 404, ""},
      {"/ondula/attr/DIMMER/4", 404, ""},
      {"/ondula/attr/DIMMER/0/amp", 404, ""},
      {"/ondula/attr/DIMMER/1/nope", 404, ""},
      {"/ondula/attr/DIMMER/amp/more", 404, ""},
      {"/ondula/attr/NOSUCH", 404, ""},
      {"/ondula/%6Daster/speed?VALUE", 200, R"({"VALUE":[1.0]})"},
      {"/ondula/%zz", 400, ""},
      {"/ondula/%00", 400, ""},
      {"ondula", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const QueryAnswer a = tree().answer(c.target, host_);
    EXPECT_EQ(a.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(json::parse(a.body), json::parse(c.body));
    }
    if (c.status != 200) {
      EXPECT_TRUE(a.body.empty());
    }
  }
}

TEST_F(OscQueryTreeTest, HostInfoNamesThePortsAndExtensions) {
  const json info = get("/?HOST_INFO");
  EXPECT_EQ(info["NAME"], "Ondula");
  EXPECT_EQ(info["OSC_PORT"], 8000);
  EXPECT_EQ(info["OSC_TRANSPORT"], "UDP");
  EXPECT_EQ(info["WS_PORT"], 8080);
  for (const char* extension : {"ACCESS", "VALUE", "RANGE", "DESCRIPTION", "UNIT", "CLIPMODE",
                                "LISTEN", "PATH_CHANGED", "PATH_ADDED", "PATH_REMOVED"})
    EXPECT_EQ(info["EXTENSIONS"][extension], true) << extension;
}

// Sampled nodes: each group's level (none per target) and the status line's, all read-only.
TEST_F(OscQueryTreeTest, EachGroupHasItsLevelAndTheStatusNodesAreReadOnly) {
  console_line("[Test] WARN: a warning for the status line");
  backend_.level_tap().take();  // asks the next tick for its levels
  backend_.tick_and_publish();
  RateMeter rate;
  TreeState state = capture_tree_state(backend_, {});
  state.live = capture_live_values(backend_, rate);
  const OscQueryTree live(std::move(state));
  const auto get_live = [&](const std::string& target) {
    const QueryAnswer a = live.answer(target, host_);
    EXPECT_EQ(a.status, 200) << target;
    return a.status == 200 ? json::parse(a.body) : json();
  };
  const json dimmer = get_live("/ondula/attr/DIMMER")["CONTENTS"]["level"];
  EXPECT_EQ(dimmer["FULL_PATH"], "/ondula/attr/DIMMER/level");
  EXPECT_EQ(dimmer["TYPE"], "f");
  EXPECT_EQ(dimmer["ACCESS"], 1);
  EXPECT_EQ(dimmer["RANGE"], json::parse(R"([{"MIN":0,"MAX":1}])"));
  ASSERT_TRUE(dimmer.contains("VALUE"));
  EXPECT_GE(dimmer["VALUE"][0].get<double>(), 0.0);
  EXPECT_LE(dimmer["VALUE"][0].get<double>(), 1.0);
  EXPECT_TRUE(get_live("/ondula/attr/PAN/level?VALUE").contains("VALUE"));
  EXPECT_EQ(live.answer("/ondula/attr/DIMMER/1/level", host_).status, 404);
  EXPECT_EQ(live.answer("/ondula/attr/DIMMER/level/more", host_).status, 404);
  const json status = get_live("/ondula/status")["CONTENTS"];
  EXPECT_EQ(status["warning"]["VALUE"][0], "[Test] WARN: a warning for the status line");
  EXPECT_EQ(status["warning"]["ACCESS"], 1);
  EXPECT_EQ(status["out_rate"]["VALUE"][0], 0.0);  // the output thread never ran
  EXPECT_EQ(status["out_rate"]["UNIT"][0], "Hz");
  EXPECT_EQ(get_live("/ondula/status/out_rate?ACCESS"), json::parse(R"({"ACCESS":1})"));
  // A tree nobody sampled has the nodes without values.
  EXPECT_EQ(tree().answer("/ondula/attr/DIMMER/level?VALUE", host_).status, 204);
}

TEST_F(OscQueryTreeTest, NamesFromOutsideStayValidJson) {
  backend_.add_attribute_target("BAD\"\\\x01\xff NAME", "osc", {.path = "/x"});
  const QueryAnswer a = tree().answer("/", host_);
  const json root = json::parse(a.body);  // throws on invalid text
  EXPECT_TRUE(root["CONTENTS"]["ondula"]["CONTENTS"]["attr"]["CONTENTS"].size() == 3u);
}

}  // namespace
}  // namespace ondula::web
