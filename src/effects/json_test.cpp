#include "effects/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "support/effects_fixture.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// What a save writes, with an accented group name, a character beyond U+FFFF, characters that
// need escapes, an exponent and empty containers. Checked against Python's
// json.dumps(indent=2, ensure_ascii=True), which wrote the files this layout must match.
constexpr char kFixture[] = R"({
  "shape": "linear",
  "speed": 0.25,
  "amp": 127.5,
  "offset": 127.5,
  "segments": [
    1.0,
    0.0,
    1.0,
    0.0
  ],
  "gate_blackout": false,
  "blackout_dmx": 0.0,
  "noiser_depth": 1e-05,
  "noiser_rate": 8.0,
  "phase_spread": 1.0,
  "phase_offset_deg": -12.7,
  "attributes": {
    "CL\u00c9": [
      {
        "type": "osc",
        "path": "/sc\u00e8ne/\ud834\udd1e \"q\" \\ \t\u007f",
        "uid": "CL\u00c9#1"
      },
      {
        "type": "dmx",
        "ch": 5,
        "uid": "CL\u00c9#DMX5"
      }
    ],
    "EMPTY": []
  },
  "tracks_hint": 1,
  "category": "EXTRA",
  "big": 1e+16,
  "nested": {}
})";

Json fixture_effect() {
  Json e = Json::object();
  e["shape"] = "linear";
  e["speed"] = 0.25;
  e["amp"] = 127.5;
  e["offset"] = 127.5;
  e["segments"] = Json::array({1.0, 0.0, 1.0, 0.0});
  e["gate_blackout"] = false;
  e["blackout_dmx"] = 0.0;
  e["noiser_depth"] = 1e-05;
  e["noiser_rate"] = 8.0;
  e["phase_spread"] = 1.0;
  e["phase_offset_deg"] = -12.7;
  e["attributes"] = Json::object();
  e["attributes"]["CLÉ"] = Json::array(
      {Json{{"type", "osc"}, {"path", "/scène/\U0001D11E \"q\" \\ \t\x7f"}, {"uid", "CLÉ#1"}},
       Json{{"type", "dmx"}, {"ch", 5}, {"uid", "CLÉ#DMX5"}}});
  e["attributes"]["EMPTY"] = Json::array();
  e["tracks_hint"] = 1;
  e["category"] = "EXTRA";
  e["big"] = 1e16;
  e["nested"] = Json::object();
  return e;
}

TEST(EffectWriter, MatchesTheFixtureByteForByteAndReadsBack) {
  const Json effect = fixture_effect();
  const std::string text = write_effect_json(effect);
  EXPECT_EQ(text, kFixture);
  // Plain ASCII, no newline after the closing brace.
  EXPECT_TRUE(std::all_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
  EXPECT_EQ(text.back(), '}');

  const Json back = Json::parse(text);
  EXPECT_EQ(back, effect);
  EXPECT_EQ(back["attributes"].begin().key(), "CLÉ");
  EXPECT_TRUE(back["speed"].is_number_float());
  EXPECT_TRUE(back["tracks_hint"].is_number_integer());
  EXPECT_EQ(write_effect_json(back), text);
}

TEST(EffectWriter, ScalarsAndStrings) {
  struct Case {
    Json value;
    std::string text;
  };
  const Case cases[] = {
      {1.0, "1.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {1e-4, "0.0001"},
      {std::nan(""), "null"},  // not JSON; null keeps the file readable
      {INFINITY, "null"},
      {42, "42"},
      {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
      {true, "true"},
      {nullptr, "null"},
      {"é", R"("\u00e9")"},
      {"😀", R"("\ud83d\ude00")"},
      {"\x01\b\f\n\r", R"("\u0001\b\f\n\r")"},
      {"a/b", R"("a/b")"},
      {std::string("bad\xff byte"), R"("bad\ufffd byte")"},
      {Json::array(), "[]"},
      {Json::array({Json::array()}), "[\n  []\n]"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(write_effect_json(c.value), c.text) << c.text;
}

TEST(EffectReader, RefusesAFileNestedTooDeepInsteadOfExhaustingTheStack) {
  TempDir tmp;
  const auto nested = [](int depth) {
    return R"({"speed": 1.0, "junk": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  write_file(tmp.path() / "Deep.json", nested(255));
  EXPECT_EQ(read_json_file(tmp.path() / "Deep.json")["speed"], 1.0);
  write_file(tmp.path() / "Deeper.json", nested(100'000));
  EXPECT_THROW(read_json_file(tmp.path() / "Deeper.json"), std::runtime_error);
}

// The reader builds what Json::parse builds (a repeated key keeps its first place and takes its
// last value), small objects and objects of many keys alike, in time linear in the file.
TEST(EffectReader, ReadsWhatTheLibraryParsesIncludingRepeatedKeys) {
  TempDir tmp;
  std::string many = R"({"k0": 0)";
  for (int i = 1; i < 20000; ++i)
    many += ", \"k" + std::to_string(i) + "\": " + std::to_string(i);
  many += R"(, "k3": -3})";
  const std::string texts[] = {
      R"({"b": 1, "a": [1, {"x": null, "x": 2}, []], "b": 3, "d": 1.5e3, "e": true, "f": "s",
          "g": {}, "h": -7, "i": 18446744073709551615})",
      many,
      R"([1, 2])",
  };
  for (const std::string& text : texts) {
    write_file(tmp.path() / "a.json", text);
    EXPECT_EQ(read_json_file(tmp.path() / "a.json"), Json::parse(text)) << text.substr(0, 80);
  }
  write_file(tmp.path() / "a.json", many);
  const Json big = read_json_file(tmp.path() / "a.json");
  ASSERT_EQ(big.size(), 20000u);
  EXPECT_EQ(big.begin().key(), "k0");
  EXPECT_EQ(big["k3"], -3);
  write_file(tmp.path() / "a.json", "{\"a\": }");
  EXPECT_ANY_THROW(read_json_file(tmp.path() / "a.json"));
}

TEST(AtomicWrite, ReplacesTheFileAndLeavesNoTemporary) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Wash.json";
  write_file(file, "old");
  write_file_atomically(file, "new bytes");
  EXPECT_EQ(read_file(file), "new bytes");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(AtomicWrite, ACancelledWriteLeavesTheOldFileWholeAndNoTemporary) {
  TempDir tmp;
  const fs::path file = tmp.path() / "Wash.json";
  write_file(file, "old");
  const std::atomic<bool> cancel{true};
  EXPECT_THROW(write_file_atomically(file, std::string(3 << 20, 'x'), &cancel), SaveCancelled);
  EXPECT_THROW(write_effect_json(Json{{"a", Json::object({{"b", 1}})}}, &cancel), SaveCancelled);
  EXPECT_EQ(read_file(file), "old");
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
  const std::atomic<bool> go_on{false};
  write_file_atomically(file, std::string(3 << 20, 'x'), &go_on);  // in pieces, all of them
  EXPECT_EQ(read_file(file), std::string(3 << 20, 'x'));
}

TEST(AtomicWrite, AFailureLosesNothingThatWasOnDisk) {
  TempDir tmp;
  // The destination is a folder with content: the rename fails after the data was written.
  const fs::path blocked = tmp.path() / "Blocked.json";
  write_file(blocked / "keep.txt", "kept");
  EXPECT_THROW(write_file_atomically(blocked, "x"), std::system_error);
  EXPECT_EQ(read_file(blocked / "keep.txt"), "kept");
  // No folder at all: nothing is created.
  EXPECT_THROW(write_file_atomically(tmp.path() / "missing" / "A.json", "x"), std::system_error);
  EXPECT_FALSE(fs::exists(tmp.path() / "missing"));
  EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace ondula
