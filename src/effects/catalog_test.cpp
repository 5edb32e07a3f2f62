#include "effects/catalog.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/effects_fixture.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using testing_support::Lines;
using testing_support::TempDir;
using testing_support::write_file;

TEST(EffectListing, FindsEffectsAndSkipsWhatIsNotOne) {
  TempDir tmp;
  const EffectsDirs dirs = tmp.dirs();
  const fs::path fx = dirs.effects_dir, legacy = dirs.legacy_dirs.at(0);
  write_file(fx / "Wash.json", R"({"speed": 1.0})");
  write_file(fx / "Chase.JSON", "{}");
  write_file(fx / ".hidden.json", "{}");
  write_file(fx / "notes.txt", "{}");
  write_file(fx / "broken.json", "{");
  write_file(fx / "list.json", "[1, 2]");
  write_file(fx / "sub" / "Inner.json", "{}");
  write_file(legacy / "Wash.json", R"({"speed": 2.0})");
  write_file(legacy / "Old.json", "{}");

  Lines lines;
  const EffectIndex index = collect_all_jsons(dirs);

  std::map<std::string, fs::path> found;
  for (const auto& e : index)
    found.emplace(e.name, e.path);
  EXPECT_EQ(found, (std::map<std::string, fs::path>{{"Chase", fx / "Chase.JSON"},
                                                    {"Old", legacy / "Old.json"},
                                                    {"Wash", fx / "Wash.json"}}));
  // Effects-folder entries come first, whatever the file system's order inside a folder.
  EXPECT_EQ(index.back().name, "Old");

  const auto got = lines.take();
  const std::vector<std::string> tail(got.end() - 4, got.end());
  EXPECT_EQ(tail, (std::vector<std::string>{
                      "[PresetManager] Found 3 preset(s).",
                      "[PresetManager]  - Chase -> " + (fx / "Chase.JSON").string(),
                      "[PresetManager]  - Old -> " + (legacy / "Old.json").string(),
                      "[PresetManager]  - Wash -> " + (fx / "Wash.json").string()}));
  const std::vector<std::string> skips(got.begin(), got.end() - 4);
  EXPECT_EQ(std::set<std::string>(skips.begin(), skips.end()),
            (std::set<std::string>{
                "[PresetManager] Skip invalid preset: " + (fx / "broken.json").string(),
                "[PresetManager] Skip invalid preset: " + (fx / "list.json").string()}));
}

// A listing reads a look again only when it changed (a flood of remote listings must not parse
// every file each time), and a change, even to the same size, is always seen.
TEST(EffectListing, ALookIsReadAgainWhenItChanges) {
  TempDir tmp;
  const EffectsDirs dirs = tmp.dirs();
  const fs::path wash = dirs.effects_dir / "Wash.json";
  const auto names = [&] {
    std::vector<std::string> out;
    for (const auto& e : collect_all_jsons(dirs))
      out.push_back(e.name);
    return out;
  };
  write_file(wash, R"({"speed": 1.0})");
  EXPECT_EQ(names(), std::vector<std::string>{"Wash"});
  EXPECT_EQ(names(), std::vector<std::string>{"Wash"});
  write_file(wash, R"([[1.0, 2.0]])");  // same size, no object
  EXPECT_TRUE(names().empty());
  write_file_atomically(wash, R"({"speed": 2.0})");  // replaced: another file
  EXPECT_EQ(names(), std::vector<std::string>{"Wash"});
}

TEST(EffectListing, OnlyRegularFilesAreReadAndNothingWaits) {
  // A FIFO would block an open for reading until a writer comes, forever; a socket, a folder
  // and a dangling link cannot be read; a file above 16 MiB is refused unread.
  TempDir tmp;
  const EffectsDirs dirs = tmp.dirs();
  const fs::path fx = dirs.effects_dir;
  write_file(fx / "Real.json", "{}");
  fs::create_symlink(fx / "Real.json", fx / "Link.json");
  ASSERT_EQ(::mkfifo((fx / "fifo.json").c_str(), 0644), 0);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (fx / "sock.json").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::copy(sock_path.begin(), sock_path.end(), addr.sun_path);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  fs::create_directories(fx / "dir.json");
  fs::create_symlink(fx / "nowhere", fx / "dangling.json");
  write_file(fx / "huge.json", "{}");
  fs::resize_file(fx / "huge.json", (16u << 20) + 1);  // sparse: nothing is written

  Lines lines;
  ::testing::internal::CaptureStderr();
  const EffectIndex index = collect_all_jsons(dirs);
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::close(sock);

  std::set<std::string> names;
  for (const auto& e : index)
    names.insert(e.name);
  EXPECT_EQ(names, (std::set<std::string>{"Link", "Real"}));
  const auto got = lines.all();
  for (const char* bad : {"fifo.json", "sock.json", "dir.json", "dangling.json", "huge.json"}) {
    EXPECT_NE(std::find(got.begin(), got.end(),
                        "[PresetManager] Skip invalid preset: " + (fx / bad).string()),
              got.end())
        << bad;
  }
  // Each skip says why on the error stream.
  EXPECT_NE(err.find("not a regular file: " + (fx / "fifo.json").string()), std::string::npos);
  EXPECT_NE(err.find((fx / "huge.json").string() + " is larger than 16 MiB (16777217 bytes)"),
            std::string::npos)
      << err;

  // A file just at the limit is read.
  fs::resize_file(fx / "huge.json", 16u << 20);
  EXPECT_EQ(read_file_bytes(fx / "huge.json").size(), 16u << 20);
}

TEST(EffectListing, AFileThatCannotBeOpenedIsSkipped) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  TempDir tmp;
  const fs::path locked = tmp.dirs().effects_dir / "Locked.json";
  write_file(locked, "{}");
  fs::permissions(locked, fs::perms::none);
  Lines lines;
  EXPECT_TRUE(collect_all_jsons(tmp.dirs()).empty());
  EXPECT_TRUE(lines.contains("[PresetManager] Skip invalid preset: " + locked.string()));
}

TEST(EffectListing, MissingFoldersGiveAnEmptyLibrary) {
  TempDir tmp;
  Lines lines;
  EXPECT_TRUE(collect_all_jsons(tmp.dirs()).empty());
  EXPECT_EQ(lines.take(), std::vector<std::string>{"[PresetManager] Found 0 preset(s)."});
}

TEST(EffectClassification, ExactlyOneNamedSetDecides) {
  struct Case {
    std::vector<std::string> groups;
    std::string category;
  };
  const Case cases[] = {
      {{}, "EXTRA"},
      {{"red"}, "COLOR"},
      {{"PAN", "TILT"}, "FOCUS"},
      {{"INT", "PAN"}, "EXTRA"},
      {{"INT", "DIMMER"}, "INT"},
      {{"DIMMER"}, "EXTRA"},
      {{"intensity"}, "EXTRA"},
      {{"RED", "PAN"}, "EXTRA"},
      {{"uv", "White", "AMBER"}, "COLOR"},
      {{""}, "EXTRA"},
  };
  for (const auto& c : cases) {
    Json attrs = Json::object();
    for (const auto& g : c.groups)
      attrs[g] = Json::array();
    EXPECT_EQ(classify_attributes(attrs), c.category) << attrs.dump();
  }
  EXPECT_EQ(classify_attributes(Json::array({"RED"})), "EXTRA");
  EXPECT_EQ(classify_attributes(nullptr), "EXTRA");
}

TEST(EffectFlattening, KeepsOscAndDmxTargetsInOrder) {
  const Json attrs = Json::parse(R"({
    "DIMMER": [{"type": "osc", "path": "/a"}, {"type": "OSC"}, {"type": "dmx", "ch": 7},
               {"type": "midi", "path": "/m"}, 5, {"path": "/no-type"}],
    "RED": "not a list",
    "PAN": null,
    "TILT": [{"type": "Dmx", "ch": "12", "uid": "x"}]
  })");
  const std::vector<TargetRecord> expected = {
      {{"type", "osc"}, {"path", "/a"}, {"attr", "DIMMER"}},
      {{"type", "osc"}, {"path", ""}, {"attr", "DIMMER"}},
      {{"type", "dmx"}, {"ch", 7}, {"attr", "DIMMER"}},
      {{"type", "dmx"}, {"ch", "12"}, {"attr", "TILT"}},
  };
  EXPECT_EQ(flatten_targets(attrs), expected);
  EXPECT_TRUE(flatten_targets(Json::array()).empty());
}

TEST(EffectCards, CategoryColumn) {
  struct Case {
    const char* effect;
    std::string category;
    int column;
  };
  const Case cases[] = {
      {R"j({"category": "focus (pan/tilt)"})j", "FOCUS", 1},
      {R"j({"category": "COLOR (RGBWAUV)"})j", "COLOR (RGBWAUV)", 3},
      {R"({"category": "int"})", "INT", 0},
      {R"({"attributes": {"RED": []}})", "COLOR", 2},
      {R"({"category": "", "attributes": {"PAN": []}})", "FOCUS", 1},
      {R"({"category": null, "attributes": null})", "EXTRA", 3},
      {R"({"category": 5, "attributes": {"INT": []}})", "INT", 0},
  };
  for (const auto& c : cases) {
    const std::string category = effect_category(Json::parse(c.effect));
    EXPECT_EQ(category, c.category) << c.effect;
    EXPECT_EQ(category_column(category), c.column) << c.effect;
  }
}

TEST(EffectCards, BadgesShowTheEffectOrTheGeneratorDefaults) {
  const GeneratorDefaults defaults{"linear", 2.0, 100.9, 50.0, 0.25, 90.0};
  struct Case {
    const char* effect;
    std::array<std::string, 7> badges;
  };
  const Case cases[] = {
      {R"({"shape": "curved", "speed": 0.5, "amp": 200.9, "offset": -0.5, "phase_spread": 1,
           "phase_offset_deg": -12.7,
           "attributes": {"A": [{}, {}, {}], "B": [{}, {}, {}]}})",
       {"shape:curved", "spd:0.50", "amp:200", "off:0", "spr:1.00", "φ:-12°", "attr:6"}},
      {"{}", {"shape:linear", "spd:2.00", "amp:100", "off:50", "spr:0.25", "φ:90°", "attr:0"}},
      // A look with its groups' own values shows those: the group's speed, and the spread the
      // window shared over its targets.
      {R"({"speed": 1.0, "phase_spread": 0.0,
           "group_params": {"DIMMER": {"speed": 0.5, "phase_spread": 0.0}},
           "target_overrides": {"DIMMER": {"1": {"phase_spread_selection": 0.75},
                                           "2": {"phase_spread_selection": 0.75}}}})",
       {"shape:linear", "spd:0.50", "amp:100", "off:50", "spr:0.75", "φ:90°", "attr:0"}},
      {R"({"group_params": {"PAN": {"speed": 0.25, "phase_spread": 1.0}}})",
       {"shape:linear", "spd:0.25", "amp:100", "off:50", "spr:1.00", "φ:90°", "attr:0"}},
      // Wrong types and nulls show the defaults.
      {R"({"shape": null, "speed": "fast", "amp": [1], "offset": null, "attributes": {"A": 3}})",
       {"shape:linear", "spd:2.00", "amp:100", "off:50", "spr:0.25", "φ:90°", "attr:0"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(effect_badges(Json::parse(c.effect), defaults), c.badges) << c.effect;
}

TEST(EffectCards, DisplayOrderIgnoresCase) {
  std::vector<std::string> names = {"Gamma", "Beta", "alpha"};
  sort_names_for_display(names);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Beta", "Gamma"}));
  names = {"Éclair", "écho", "Ärger", "äpfel", "Beta"};
  sort_names_for_display(names);
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "äpfel", "Ärger", "écho", "Éclair"}));
}

}  // namespace
}  // namespace ondula
