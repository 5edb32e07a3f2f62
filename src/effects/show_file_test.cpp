// The autosaved show: what one Backend saves, a fresh one restores piece by piece; a file that is
// no show is set aside, and entries of the wrong type cost themselves alone, each with a line.
#include "effects/show_file.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "core/backend.h"
#include "core/feedback_sender.h"
#include "support/effects_fixture.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

std::vector<std::string> warnings(Lines& lines) {
  std::vector<std::string> out;
  for (const std::string& line : lines.all()) {
    if (line.starts_with("[WARN]")) out.push_back(line);
  }
  return out;
}

TEST(ShowFile, EveryPieceOfTheShowComesBackInAFreshBackend) {
  // Each piece: how an operator sets it, and how it reads back.
  struct Piece {
    const char* name;
    std::function<void(Backend&)> set;
    std::function<std::string(Backend&)> read;
  };
  const auto global = [](const char* address) {
    return [address](Backend& b) { return b.read(address).repr(); };
  };
  const auto param = [](const char* ref, const char* key) {
    return [ref, key](Backend& b) { return b.read_param(ref, key).repr(); };
  };
  const Piece pieces[] = {
      {"wave", [](Backend& b) { b.write("/ondula/wave", Value("linear")); },
       global("/ondula/wave")},
      {"speed", [](Backend& b) { b.write("/ondula/speed", Value(2.5)); }, global("/ondula/speed")},
      {"gate", [](Backend& b) { b.write("/ondula/gate", Value(true)); }, global("/ondula/gate")},
      {"blackout", [](Backend& b) { b.write("/ondula/blackout", Value(0.25)); },
       global("/ondula/blackout")},
      {"master speed", [](Backend& b) { b.set_master_speed(2.0); }, global("/ondula/master/speed")},
      {"master size", [](Backend& b) { b.set_master_size(0.5); }, global("/ondula/master/size")},
      {"master intensity", [](Backend& b) { b.set_master_intensity(0.25); },
       global("/ondula/master/intensity")},
      {"master blackout", [](Backend& b) { b.set_master_blackout(true); },
       global("/ondula/master/blackout")},
      {"fade time", [](Backend& b) { b.set_fade_time(2.5); }, global("/ondula/effect/fade")},
      {"tempo", [](Backend& b) { b.set_bpm(96.0); }, global("/ondula/bpm")},
      {"output target", [](Backend& b) { b.set_osc_out_target("127.0.0.1", Value(9001)); },
       global("/ondula/out/target")},
      {"output destinations",
       [](Backend& b) {
         b.set_out_destinations({{"127.0.0.1", 9001, OutForm::follow},
                                 {"127.0.0.2", 9002, OutForm::blob},
                                 {"localhost", 9003, OutForm::bundle}});
       },
       global("/ondula/out/destinations")},
      {"output rate", [](Backend& b) { b.set_osc_out_rate(50.0); }, global("/ondula/out/rate")},
      {"output form",
       [](Backend& b) {
         b.set_output_form({.burst = 8, .bundle = true, .bundle_bytes = 512, .quiet = true});
       },
       [](Backend& b) {
         const SendForm f = b.output_form();
         return fmt::format("{} {} {} {}", f.burst, f.bundle, f.bundle_bytes, f.quiet);
       }},
      {"universe blobs", [](Backend& b) { b.set_universe_blobs(true); },
       global("/ondula/out/blob")},
      {"remote enabled", [](Backend& b) { b.write_osc_enabled(false); },
       global("/ondula/remote/enabled")},
      {"remote port", [](Backend& b) { b.write_osc_port(9100); }, global("/ondula/remote/port")},
      {"remote bind", [](Backend& b) { b.set_osc_bind("127.0.0.1"); },
       [](Backend& b) { return b.osc_bind(); }},
      {"feedback",
       [](Backend& b) {
         EXPECT_EQ(b.feedback().add("127.0.0.1", 9002), std::nullopt);
         EXPECT_EQ(b.feedback().add("localhost", 9004), std::nullopt);
       },
       global("/ondula/feedback")},
      {"rig",
       [](Backend& b) {
         b.set_attributes(
             {{"DIMMER", std::vector<TargetRecord>{{{"type", "osc"}, {"path", "/d/1"}},
                                                   {{"type", "osc"}, {"path", "/d/2"}}}},
              {"PAN", std::vector<TargetRecord>{{{"type", "osc"},
                                                 {"path", "/dmx/universe/2/7"},
                                                 {"form", "int255"},
                                                 {"universe", 2},
                                                 {"slot", 7}}}}});
       },
       [](Backend& b) {
         std::string out;
         for (const AttributeGroup& g : b.get_attributes()) {
           for (const AttributeTarget& t : g.targets) {
             out +=
                 fmt::format("{} {} {} {};", t.uid, t.path, t.form ? value_form_name(*t.form) : "-",
                             t.dmx ? fmt::format("{}/{}", t.dmx->universe, t.dmx->slot) : "-");
           }
         }
         return out;
       }},
      {"group's own value", [](Backend& b) { b.set_param_for_attr("DIMMER", "speed", 3.0); },
       param("DIMMER", "speed")},
      {"group's beats", [](Backend& b) { b.set_param_for_attr("PAN", "beats", 4.0); },
       param("PAN", "beats")},
      {"group marked intensity", [](Backend& b) { b.set_param_for_attr("PAN", "intensity", 1); },
       param("PAN", "intensity")},
      {"target override", [](Backend& b) { b.set_param_for_attr("DIMMER#2", "amp", 40.0); },
       param("DIMMER#2", "amp")},
  };

  TempDir tmp;
  const fs::path file = tmp.path() / "state" / "ondula" / "show.json";
  Backend saved;
  Backend fresh;
  for (const Piece& p : pieces) {
    p.set(saved);
    EXPECT_NE(p.read(saved), p.read(fresh)) << p.name << " reads as its default";
  }
  save_show_file(file, saved.show_state());

  Lines lines;
  Backend restored;
  EXPECT_EQ(restore_show_file(restored, file), RestoreOutcome::restored);
  for (const Piece& p : pieces)
    EXPECT_EQ(p.read(restored), p.read(saved)) << p.name;
  EXPECT_EQ(warnings(lines), std::vector<std::string>{});
  // Saved again, the restored show is the same file.
  EXPECT_EQ(show_file_text(restored.show_state()), read_file(file));
  const Json json = Json::parse(read_file(file));
  EXPECT_EQ(json["version"], kShowFileVersion);
  EXPECT_EQ(write_effect_json(json), read_file(file));  // the effect files' layout
}

TEST(ShowFile, AFileThatIsNoShowIsSetAsideInOneLineAndTheStartIsFresh) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not JSON", "{\"version\": 1, \"generator\": {"},
      {"empty", ""},
      {"a list", "[1, 2]"},
      {"text", "\"show\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path file = tmp.path() / "show.json";
    write_file(file, c.bytes);
    Lines lines;
    Backend backend;
    EXPECT_EQ(restore_show_file(backend, file), RestoreOutcome::set_aside);
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read_file(tmp.path() / "show.json.bad"), c.bytes);
    const auto warned = warnings(lines);
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_NE(warned[0].find("set aside as"), std::string::npos) << warned[0];
    EXPECT_TRUE(backend.get_attributes().empty());
  }

  TempDir tmp;
  Lines lines;
  Backend backend;
  // Left by runs killed while they saved: a process that is gone, and this one (still writing).
  pid_t gone = 4'000'000;
  while (::kill(gone, 0) == 0 || errno != ESRCH)
    --gone;
  const fs::path stale = tmp.path() / fmt::format(".ondula-{}-0.tmp", gone);
  const fs::path ours = tmp.path() / fmt::format(".ondula-{}-0.tmp", ::getpid());
  write_file(stale, "{");
  write_file(ours, "{");
  EXPECT_EQ(restore_show_file(backend, tmp.path() / "show.json"), RestoreOutcome::missing);
  EXPECT_EQ(warnings(lines), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(ours));
}

TEST(ShowFile, EntriesOfTheWrongTypeAreSkippedEachWithALineAndTheRestRestores) {
  TempDir tmp;
  const fs::path file = tmp.path() / "show.json";
  write_file(file, R"({
  "version": 1,
  "future_key": {"anything": [1, 2]},
  "generator": {"speed": "fast", "amp": 42.0, "colour": 1, "offset": 1e300},
  "masters": {"speed": 2.0, "size": "big"},
  "tempo": {"bpm": 1000.0},
  "output": {"target": "127.0.0.1:x", "rate": 40.0, "burst": -1, "quiet": true,
             "destinations": ["127.0.0.1:7100", 5, "127.0.0.1:7101,zip", "0.0.0.0:7102",
                              "127.0.0.1:7103,message"]},
  "remote": {"enabled": "yes", "port": 70000, "bind": "here",
             "feedback": ["127.0.0.1:9002", 9003, "127.0.0.1:x", "127.0.0.1:9002", "127.0.0.1:7100"]},
  "attributes": {
    "PAN": "not a list",
    "DIMMER": [5, {"path": "/d/1"}, {"path": 7}, {"path": "/d/2"}]
  },
  "group_params": {"DIMMER": {"amp": "loud", "speed": 3.0}, "GONE": {"amp": 1.0}},
  "target_overrides": "none"
})");
  Lines lines;
  Backend backend;
  EXPECT_EQ(restore_show_file(backend, file), RestoreOutcome::restored);

  const std::vector<std::string> expected = {
      "[WARN] show.json: Skipped generator.speed: \"fast\" is not a number",
      "[WARN] show.json: Skipped generator.colour: no such value",
      "[WARN] show.json: Skipped generator.offset: 1e+300 is outside -2550.0..2550.0",
      "[WARN] show.json: Skipped attributes.PAN: not a list of targets",
      "[WARN] show.json: Skipped attributes.DIMMER[0]: not an object",
      "[WARN] show.json: Skipped attributes.DIMMER[2]: no OSC path",
      "[WARN] show.json: Skipped target_overrides: not an object",
      "[WARN] show.json: Skipped group_params.DIMMER.amp: 'loud' is not a number",
      "[WARN] show.json: Skipped group_params.GONE: no such group",
      "[WARN] show.json: Skipped masters.size: \"big\" is not a number",
      "[WARN] show.json: Skipped tempo.bpm: the tempo must be a number from 20 to 300 BPM, not "
      "1000.0",
      "[WARN] show.json: Skipped output.target: '127.0.0.1:x' is not HOST:PORT (the port is not a "
      "number)",
      "[WARN] show.json: Skipped output.destinations: 5 is not text",
      "[WARN] show.json: Skipped output.destinations: '127.0.0.1:7101,zip': the form after the "
      "comma is not follow, message, bundle or blob",
      "[WARN] show.json: Skipped output.destinations: '0.0.0.0:7102': '0.0.0.0' is the "
      "unspecified address (--allow-broadcast sends there)",
      "[WARN] show.json: Skipped output.burst: -1 is not from 0 to 100000",
      "[WARN] show.json: Skipped remote.enabled: \"yes\" is not true or false",
      "[WARN] show.json: Skipped remote.port: 70000 is not from 0 to 65535",
      "[WARN] show.json: Skipped remote.bind: 'here' is no IPv4 address",
      "[WARN] show.json: Skipped remote.feedback[1]: 9003 is not HOST:PORT text",
      "[WARN] show.json: Skipped remote.feedback[2]: '127.0.0.1:x' is not HOST:PORT (the port is "
      "not a number)",
      "[WARN] show.json: Skipped remote.feedback[3]: 127.0.0.1:9002 is a feedback destination "
      "already",
      "[WARN] show.json: Skipped remote.feedback[4]: 127.0.0.1:7100 is where the output goes; "
      "feedback never goes there",
  };
  EXPECT_EQ(warnings(lines), expected);

  // What was right came back.
  EXPECT_EQ(backend.real("/ondula/amp"), 42.0);
  EXPECT_EQ(backend.real("/ondula/master/speed"), 2.0);
  EXPECT_EQ(backend.real("/ondula/out/rate"), 40.0);
  EXPECT_EQ(backend.read("/ondula/out/destinations"),
            Value("127.0.0.1:7100, 127.0.0.1:7103,message"));
  EXPECT_TRUE(backend.output_form().quiet);
  EXPECT_EQ(backend.feedback().destinations(), std::vector<std::string>{"127.0.0.1:9002"});
  const AttributeMap rig = backend.get_attributes();
  ASSERT_EQ(rig.size(), 1u);
  ASSERT_EQ(rig[0].targets.size(), 2u);
  EXPECT_EQ(rig[0].targets[1].path, "/d/2");
  EXPECT_EQ(backend.read_param("DIMMER", "speed"), Value(3.0));
  EXPECT_EQ(backend.read_param("DIMMER", "amp"), Value(42.0));  // seeded from the generator
}

}  // namespace
}  // namespace ondula
