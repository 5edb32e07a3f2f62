// OLA's daemon as the real controller of the headless program: it drives olad's OSC input per
// slot with floats, per slot with integers and with universe blobs, standing still and moving.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/olad.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::free_port;

// Twelve fixtures' levels: the ends, the middle and their neighbours.
constexpr std::array<int, 12> kLevels = {0, 1, 2, 63, 64, 127, 128, 129, 200, 253, 254, 255};

void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// The effect "OLA rig": twelve dimmers on slots 1..12 of universe 1, in value form `form`, each
// standing still (amplitude 0) at its own level: slot k at kLevels[(k - 1 + shift) % 12].
std::string rig_effect(const char* form, int shift) {
  std::ostringstream targets;
  std::ostringstream overrides;
  for (int k = 1; k <= 12; ++k) {
    const char* comma = k > 1 ? ",\n" : "";
    targets << comma << R"({"type": "osc", "path": "/dmx/universe/1/)" << k << R"(", "form": ")"
            << form << R"(", "universe": 1, "slot": )" << k << "}";
    overrides << comma << '"' << k << R"(": {"offset": )"
              << kLevels[static_cast<std::size_t>((k - 1 + shift) % 12)] << ".0}";
  }
  std::ostringstream effect;
  effect << R"({"attributes": {"DIMMER": [)" << targets.str() << "]},\n"
         << R"("group_params": {"DIMMER": {"amp": 0.0, "offset": 0.0}},)"
         << "\n"
         << R"("target_overrides": {"DIMMER": {)" << overrides.str() << "}}}";
  return effect.str();
}

// Four dimmers on slots 1..4 of universe 1 running a triangle wave over the whole range at
// 0.5 Hz, spread over the cycle: slot k a quarter cycle behind slot k - 1.
std::string moving_effect() {
  std::ostringstream effect;
  effect << R"({"attributes": {"DIMMER": [)";
  for (int k = 1; k <= 4; ++k)
    effect << (k > 1 ? ",\n" : "") << R"({"type": "osc", "path": "/dmx/universe/1/)" << k
           << R"(", "form": "float01", "universe": 1, "slot": )" << k << "}";
  effect << "]},\n"
         << R"("group_params": {"DIMMER": {"wave": "linear", "speed": 0.5, "amp": 127.5, )"
         << R"("offset": 127.5, "env_rise": 0.5, "env_high": 0.0, "env_fall": 0.5, )"
         << R"("env_low": 0.0, "phase_spread": 1.0}}})";
  return effect.str();
}

class OlaTest : public test::OladTest {
 protected:
  void SetUp() override {
    OladTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A copy of the program outside the source tree takes its effects from the folder beside it.
    bin_ = root() / "bin";
    fs::create_directories(bin_ / "effects");
    fs::copy_file(ONDULA_EXE, bin_ / "ondula");
  }

  // Runs the headless program on the effect `body` (with `extra` options) until `done` holds for
  // the first twelve slots of OLA's universe 1, or 10 s; then what they held last.
  std::vector<int> drive(const std::string& body,
                         const std::function<bool(const std::vector<int>&)>& done,
                         std::vector<std::string> extra = {}) {
    write_text(bin_ / "effects" / "OLA rig.json", body);
    test::TempHome home;
    std::vector<std::string> args = {
        "--headless", "--preset", "OLA rig", "--out", "127.0.0.1:" + std::to_string(osc_port()),
        "--quiet-out"};
    args.insert(args.end(), extra.begin(), extra.end());
    test::Child program({(bin_ / "ondula").string(),
                         args,
                         {{"HOME", home.path().string()},
                          {"ONDULA_OSC_PORT", std::to_string(free_port(SOCK_DGRAM))},
                          {"ONDULA_DEBUG", std::nullopt}}});
    std::vector<int> first;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      if (const auto got = universe(); got && got->size() >= 12) {
        first.assign(got->begin(), got->begin() + 12);
        if (done(first)) break;
      }
      std::this_thread::sleep_for(50ms);
    }
    program.send_signal(SIGTERM);
    EXPECT_TRUE(program.wait(10s));
    EXPECT_EQ(program.exit_code(), 0) << program.err();
    return first;
  }

  std::vector<int> drive_still(const char* form, int shift, std::vector<std::string> extra = {}) {
    const std::vector<int> expected = levels(shift);
    return drive(
        rig_effect(form, shift), [&](const std::vector<int>& got) { return got == expected; },
        std::move(extra));
  }

  static std::vector<int> levels(int shift) {
    std::vector<int> out;
    for (int k = 0; k < 12; ++k)
      out.push_back(kLevels[static_cast<std::size_t>((k + shift) % 12)]);
    return out;
  }

  fs::path bin_;
};

// Each run stands its levels on other slots, so a run that sent nothing cannot pass on the levels
// of the one before.
TEST_F(OlaTest, PerSlotFloatsPerSlotIntegersAndBlobsReachTheUniverse) {
  EXPECT_EQ(drive_still("float01", 0), levels(0)) << "per-slot ,f";
  EXPECT_EQ(drive_still("int255", 4), levels(4)) << "per-slot ,i";
  EXPECT_EQ(drive_still("float01", 8, {"--out-blob"}), levels(8)) << "one ,b per universe";
  // The blob held all 512 slots: those no target drives are 0.
  const auto all = universe();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 512u);
  EXPECT_EQ(std::vector<int>(all->begin() + 12, all->end()), std::vector<int>(500, 0));
}

// A triangle at phase p and one half a cycle on always add up to the whole range, so each reading
// of slots 1 + 3 and 2 + 4 is 255 give or take rounding, wherever the wave is; one blob per tick
// carries all four, so a reading never mixes two ticks. Between readings the wave travels over
// its range.
TEST_F(OlaTest, TheLevelsFollowTheMovingWave) {
  std::vector<std::array<int, 4>> readings;
  drive(moving_effect(),
        [&](const std::vector<int>& got) {
          if (got[0] + got[1] + got[2] + got[3] > 0)  // olad's universe before the first blob
            readings.push_back({got[0], got[1], got[2], got[3]});
          return readings.size() >= 60;  // some 3 s, one and a half cycles
        },
        {"--out-blob"});
  ASSERT_GE(readings.size(), 60u);
  std::set<int> seen;
  int low = 255;
  int high = 0;
  for (const auto& r : readings) {
    EXPECT_NEAR(r[0] + r[2], 255, 2) << r[0] << " " << r[2];
    EXPECT_NEAR(r[1] + r[3], 255, 2) << r[1] << " " << r[3];
    seen.insert(r[0]);
    low = std::min(low, r[0]);
    high = std::max(high, r[0]);
  }
  EXPECT_GE(seen.size(), 20u);
  EXPECT_LE(low, 30);
  EXPECT_GE(high, 225);
}

// Every one of the twelve slots rises above 0 and falls back while the chase runs.
bool all_twelve_move(std::array<int, 12>& low, std::array<int, 12>& high,
                     const std::vector<int>& got) {
  for (std::size_t k = 0; k < 12; ++k) {
    low[k] = std::min(low[k], got[k]);
    high[k] = std::max(high[k], got[k]);
  }
  return std::all_of(high.begin(), high.end(), [](int h) { return h > 100; }) &&
         std::all_of(low.begin(), low.end(), [](int l) { return l < 50; });
}

// The shipped look for OLA, and a rig made on the command line over a look of four dimmers, each
// drive universe 1's slots 1 to 12 with a chase.
TEST_F(OlaTest, TheShippedLookAndACommandLineRigDriveTwelveSlots) {
  std::ifstream shipped(fs::path(ONDULA_EFFECTS_DIR) / "OLA 12 dimmers.json", std::ios::binary);
  std::stringstream look;
  look << shipped.rdbuf();
  ASSERT_FALSE(look.str().empty());
  for (const bool blobs : {false, true}) {
    std::array<int, 12> low, high;
    low.fill(255);
    high.fill(0);
    drive(
        look.str(), [&](const std::vector<int>& got) { return all_twelve_move(low, high, got); },
        blobs ? std::vector<std::string>{"--out-blob"} : std::vector<std::string>{});
    EXPECT_TRUE(std::all_of(high.begin(), high.end(), [](int h) { return h > 100; })) << blobs;
    EXPECT_TRUE(std::all_of(low.begin(), low.end(), [](int l) { return l < 50; })) << blobs;
  }
  std::array<int, 12> low, high;
  low.fill(255);
  high.fill(0);
  drive(moving_effect(),
        [&](const std::vector<int>& got) { return all_twelve_move(low, high, got); },
        {"--rig", "DIMMER=ola:1:1x12", "--out-blob"});
  EXPECT_TRUE(std::all_of(high.begin(), high.end(), [](int h) { return h > 100; }));
  EXPECT_TRUE(std::all_of(low.begin(), low.end(), [](int l) { return l < 50; }));
}

}  // namespace
}  // namespace ondula
