// The remote effect commands: name rules, what each command does to the library, no message
// box ever, and many remote-control workers at once on one shared library (also under TSan).
#include "effects/remote.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/backend.h"
#include "core/osc_in.h"
#include "osc/decoder.h"
#include "support/effects_fixture.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::Lines;
using testing_support::TempDir;
using testing_support::write_file;
using Kind = EffectCommand::Kind;

TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

// What the operations ask of the window.
struct RecordingView : EffectsView {
  std::vector<std::string> calls;
  void populate_presets() override { calls.push_back("populate"); }
  void highlight_card(const std::optional<std::string>& name) override {
    calls.push_back("highlight:" + name.value_or(""));
  }
  void refresh_active_panel() override { calls.push_back("refresh"); }
  void show_warning(const std::string& title, const std::string&) override {
    calls.push_back("warning:" + title);
  }
  void show_error(const std::string& title, const std::string&) override {
    calls.push_back("error:" + title);
  }
  bool ask_yes_no(const std::string& title, const std::string&) override {
    calls.push_back("ask:" + title);
    return true;
  }
};

// Every file under `root`, as paths relative to it.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_directory()) out.push_back(fs::relative(it->path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class RemoteCommands : public ::testing::Test {
 protected:
  RemoteCommands() : lib(backend, tmp.dirs()) {
    lib.set_view(&view);
    backend.set_attributes({{"DIMMER", {{osc("/d/1"), osc("/d/2")}}}, {"PAN", {{osc("/p/1")}}}});
  }
  // As the headless run's workers run them: saves written in the background.
  void run(Kind kind, const std::string& name = "", bool merge = false) {
    run_effect_command(lib, {kind, name, merge}, RemoteSave::in_background);
  }

  TempDir tmp;
  Backend backend;
  RecordingView view;
  EffectLibrary lib;
  Lines lines;
};

TEST_F(RemoteCommands, UnsafeNamesAreRefusedAndNothingIsWrittenAnywhere) {
  write_file(tmp.path() / "app" / "x.json", R"({"shape": "linear"})");  // beside effects/
  const std::string long_name(300, 'a');
  const struct {
    std::string name;
    std::string shown;
    std::string problem;
  } cases[] = {
      {"../x", "'../x'", "The name must not contain \"/\"."},
      {"/abs", "'/abs'", "The name must not contain \"/\"."},
      {"a/b", "'a/b'", "The name must not contain \"/\"."},
      {"..", "'..'", "The name must not contain \"..\"."},
      {"", "''", "The name is empty."},
      {"   ", "'   '", "The name is empty."},
      {"a\nb", "'a\\nb'", "The name must not contain control characters."},
      {std::string("a\0b", 3), "'a\\x00b'", "The name must not contain control characters."},
      {long_name, "'" + std::string(200, 'a') + "…' (300 chars)", "The name is too long."},
      {"caf\xc3", "'caf\\xc3'", "The name is not UTF-8 text."},
  };
  for (const auto& c : cases) {
    for (Kind kind : {Kind::apply, Kind::save, Kind::remove}) {
      lines.take();
      run(kind, c.name);
      EXPECT_EQ(lines.take(), std::vector<std::string>{fmt::format(
                                  "[PresetManager] Refused remote {} of {}: {}",
                                  effect_command_operation(kind), c.shown, c.problem)})
          << c.shown;
    }
  }
  EXPECT_EQ(files_under(tmp.path()), std::vector<std::string>{"app/x.json"});
  EXPECT_EQ(backend.text("/ondula/wave"), "curved");
  EXPECT_TRUE(view.calls.empty());
}

TEST_F(RemoteCommands, SaveListApplyDeleteWithoutAnyBox) {
  backend.set_param_for_attr("DIMMER", "phase_spread", 1.0);
  backend.set_param_for_attr("PAN#1", "amp", 30.0);
  run(Kind::save, " Look ");                     // surrounding blanks go, as in the save dialog
  lib.saver().finish(std::chrono::seconds(60));  // written on a thread of its own
  const fs::path path = tmp.dirs().effects_dir / "Look.json";
  ASSERT_TRUE(fs::exists(path));
  // Everything: every block, every group in the layout's order, their own parameters.
  const Json saved = read_json_file(path);
  EXPECT_EQ(saved["shape"], "curved");
  EXPECT_EQ(saved["attributes"].size(), 2u);
  EXPECT_EQ(saved["attributes"].begin().key(), "DIMMER");
  EXPECT_EQ(saved["group_params"]["DIMMER"]["phase_spread"], 1.0);
  EXPECT_EQ(saved["target_overrides"]["PAN"]["1"]["amp"], 30.0);
  EXPECT_TRUE(lines.contains("[PresetManager] Saved preset 'Look' → " + path.string()));
  EXPECT_TRUE(view.calls.empty());  // the file is not there yet when the command returns

  lines.take();
  run(Kind::list);
  EXPECT_EQ(lines.take(),
            (std::vector<std::string>{"[PresetManager] Found 1 preset(s).",
                                      "[PresetManager]  - Look -> " + path.string()}));

  // Apply recalls the look whole: the layout replaced, the sets, then the quick values.
  backend.set_attributes({{"RED", {{osc("/r/1")}}}});
  backend.set_param_for_attr("DIMMER", "phase_spread", 0.0);
  backend.set_speed(4.0);
  view.calls.clear();
  run(Kind::apply, "Look");
  EXPECT_EQ(backend.get_attributes().size(), 2u);
  EXPECT_EQ(*backend.get_attr_params("DIMMER").find("phase_spread"), Value(1.0));
  EXPECT_EQ(backend.real("/ondula/speed"), 1.0);
  EXPECT_TRUE(lib.active().contains("Look"));
  EXPECT_EQ(view.calls, (std::vector<std::string>{"highlight:Look", "refresh"}));

  // Failures are lines only: the window shows no box that nobody there asked for.
  lines.take();
  run(Kind::apply, "Nope");
  // Only the folders that exist: the legacy folder was never made here.
  EXPECT_TRUE(lines.contains("[PresetManager] Preset 'Nope' is not in the library (" +
                             tmp.dirs().effects_dir.string() + ")."));
  write_file(tmp.dirs().effects_dir / "Broken.json", R"({"speed": "fast"})");
  run(Kind::apply, "Broken");
  EXPECT_TRUE(lines.contains("[PresetManager] Failed to apply: " +
                             (tmp.dirs().effects_dir / "Broken.json").string()));
  fs::create_directories(tmp.dirs().effects_dir / "Dir.json");
  run(Kind::save, "Dir");
  lib.saver().finish(std::chrono::seconds(60));
  EXPECT_TRUE(lines.contains("[PresetManager] Failed to save preset 'Dir' → " +
                             (tmp.dirs().effects_dir / "Dir.json").string()));

  lines.take();
  run(Kind::remove, "Gone");
  EXPECT_EQ(lines.take(),
            std::vector<std::string>{"[PresetManager] No preset 'Gone' in " +
                                     tmp.dirs().effects_dir.string() + "; nothing deleted."});
  run(Kind::remove, "Look");
  EXPECT_FALSE(fs::exists(path));
  EXPECT_FALSE(lib.active().contains("Look"));
  EXPECT_TRUE(lines.contains("[PresetManager] Deleted preset 'Look' from " + path.string()));

  for (const auto& call : view.calls) {
    EXPECT_FALSE(call.starts_with("warning:") || call.starts_with("error:") ||
                 call.starts_with("ask:"))
        << call;
  }
  EXPECT_EQ(lib.view(), &view);  // the window's view is back after every command
}

// Remote saves are written one at a time, each within the limits of what remote control may
// create: looks in the folder (a look saved again is no new one) and bytes per file.
TEST_F(RemoteCommands, RemoteSavesStayWithinTheirLimitsOneAtATime) {
  StoreLimits limits = backend.store_limits();
  limits.max_effects = 1;
  backend.set_store_limits(limits);
  const fs::path folder = tmp.dirs().effects_dir;
  run(Kind::save, "A");
  lib.saver().finish(std::chrono::seconds(60));
  run(Kind::save, "B");
  run(Kind::save, "A");
  lib.saver().finish(std::chrono::seconds(60));
  EXPECT_TRUE(
      lines.contains("[PresetManager] Refused remote save_effect of 'B': " + folder.string() +
                     " holds 1 looks, the most remote saves create (ONDULA_MAX_EFFECTS)"));
  EXPECT_EQ(files_under(folder), std::vector<std::string>{"A.json"});

  const std::string old = testing_support::read_file(folder / "A.json");
  limits.max_effect_bytes = 100;
  backend.set_store_limits(limits);
  lines.take();
  run(Kind::save, "A");
  lib.saver().finish(std::chrono::seconds(60));
  const auto said = lines.take();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_TRUE(said[0].starts_with("[PresetManager] Refused remote save_effect of 'A': "))
      << said[0];
  EXPECT_TRUE(said[0].ends_with(" bytes, more than 100 (ONDULA_MAX_EFFECT_MB); nothing written"))
      << said[0];
  EXPECT_EQ(testing_support::read_file(folder / "A.json"), old);

  // While one is written, the next is refused: the saver is held in its last line here.
  limits.max_effect_bytes = StoreLimits{}.max_effect_bytes;
  backend.set_store_limits(limits);
  std::promise<void> held, release;
  auto released = release.get_future().share();
  std::atomic<bool> once{false};
  ConsoleTap hold([&](std::string_view line) {
    if (line.starts_with("[PresetManager] Saved preset 'A'") && !once.exchange(true)) {
      held.set_value();
      released.wait();
    }
  });
  run(Kind::save, "A");
  held.get_future().wait();
  EXPECT_TRUE(lib.saver().busy());
  EXPECT_FALSE(lib.saver().start("C", folder / "C.json", Json::object(), 1 << 20));
  release.set_value();
  lib.saver().finish(std::chrono::seconds(60));
  EXPECT_FALSE(fs::exists(folder / "C.json"));
}

// Closing never waits long for a save: finished or given up on, the file is whole, old or new,
// and no temporary file is left.
TEST_F(RemoteCommands, AnUnfinishedSaveAtCloseLeavesTheFileWhole) {
  std::vector<TargetRecord> targets;
  for (int i = 1; i <= 20000; ++i)
    targets.push_back(osc("/d/" + std::to_string(i)));
  backend.set_attributes({{"DIMMER", targets}});
  for (int i = 1; i <= 20000; ++i)
    backend.set_param_for_attr("DIMMER#" + std::to_string(i), "amp", 1.0 * i);
  const fs::path file = tmp.dirs().effects_dir / "Big.json";
  write_file(file, R"({"shape": "linear"})");
  run(Kind::save, "Big");
  lib.saver().finish(std::chrono::milliseconds(0));
  EXPECT_FALSE(lib.saver().busy());
  EXPECT_EQ(files_under(tmp.dirs().effects_dir), std::vector<std::string>{"Big.json"});
  const Json saved = read_json_file(file);  // whole: it parses
  if (saved.contains("target_overrides")) {
    EXPECT_EQ(saved["target_overrides"]["DIMMER"].size(), 20000u);
  } else {
    EXPECT_EQ(saved["shape"], "linear");
    EXPECT_TRUE(lines.contains("[PresetManager] Save of 'Big' cancelled at close; " +
                               file.string() + " is as it was"));
  }
}

// One OSC message with string arguments, as a show controller sends it.
std::string osc_message(const std::string& address, const std::vector<std::string>& args) {
  const auto padded = [](std::string s) {
    s.push_back('\0');
    while (s.size() % 4)
      s.push_back('\0');
    return s;
  };
  // Appended piece by piece: g++ 12 at -O3 takes `"," + std::string(...)` for an overlapping copy
  // (a false -Wrestrict).
  std::string tags = ",";
  tags.append(args.size(), 's');
  std::string out = padded(address) + padded(tags);
  for (const auto& a : args)
    out += padded(a);
  return out;
}

void send_to(int port, const std::string& bytes) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::sendto(s, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  ::close(s);
}

TEST(SharedEffectLibrary, CommandsFromManyWorkersRunOneAtATime) {
  TempDir tmp;
  Backend backend;
  backend.set_osc_out_enabled(false);
  backend.set_attributes({{"DIMMER", {{osc("/d/1"), osc("/d/2")}}}});
  auto shared = std::make_shared<SharedEffectLibrary>(backend, tmp.dirs());
  backend.set_effect_command_handler(shared->handler());
  Lines lines;
  OSCInServer server(backend, "127.0.0.1", 0);
  server.start();
  const int port = static_cast<int>(server.port());

  // Four controllers at once save their looks, then recall and list them, while the window's
  // thread (here: this one) edits the groups. Workers take commands in no fixed order, so the
  // recalls wait until every save has been done.
  constexpr int kSenders = 4, kLooks = 3;
  const auto send_all = [&](const std::function<void(int, const std::string&)>& send) {
    std::vector<std::thread> senders;
    for (int k = 0; k < kSenders; ++k) {
      senders.emplace_back([k, port, &send] {
        for (int i = 0; i < kLooks; ++i)
          send(port, fmt::format("T{}-{}", k, i));
      });
    }
    for (int i = 0; i < 200; ++i)
      backend.set_param_for_attr("DIMMER", "phase_spread", (i % 10) / 10.0);
    for (auto& t : senders)
      t.join();
  };
  const auto count = [&](std::string_view prefix) {
    const auto all = lines.all();
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& l) { return l.starts_with(prefix); });
  };
  const auto wait_for = [&](std::string_view prefix) {
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (count(prefix) < kSenders * kLooks && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return count(prefix);
  };

  // Saves are written one at a time and refused while one is written: each waits for the last.
  for (int k = 0; k < kSenders; ++k) {
    for (int i = 0; i < kLooks; ++i) {
      send_to(port, osc_message("/ondula/effect/save", {fmt::format("T{}-{}", k, i)}));
      const auto until = std::chrono::steady_clock::now() + 60s;
      const auto written = [&] {
        return count("[PresetManager] Saved preset 'T") >= k * kLooks + i + 1 &&
               !shared->with_library([](EffectLibrary& l) { return l.saver().busy(); });
      };
      while (!written() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(count("[PresetManager] Saved preset 'T"), kSenders * kLooks);
  send_all([](int to, const std::string& name) {
    send_to(to, osc_message("/ondula/effect/apply", {name}));
    send_to(to, osc_message("/ondula/effect/list", {}));
  });
  EXPECT_EQ(wait_for("[PresetManager] Applied preset 'T"), kSenders * kLooks);
  server.stop();  // handles what is queued, then joins the workers
  shared->with_library([&](EffectLibrary& library) {
    EXPECT_EQ(library.collect_all_jsons().size(), std::size_t{kSenders * kLooks});
    // Each recall replaced the last: one look is left on the active list.
    EXPECT_EQ(library.active().size(), 1u);
  });
}

}  // namespace
}  // namespace ondula

namespace ondula {
namespace {

// /ondula/effect/list answers the controller that asked, on the port it asked from, with one
// message naming every look.
TEST(SharedEffectLibrary, ListAnswersItsSender) {
  TempDir tmp;
  Backend backend;
  backend.set_osc_out_enabled(false);
  write_file(tmp.dirs().effects_dir / "Wash.json", R"({"speed": 1.0})");
  write_file(tmp.dirs().effects_dir / "Dimmer chase.json", R"({"speed": 2.0})");
  auto shared = std::make_shared<SharedEffectLibrary>(backend, tmp.dirs());
  backend.set_effect_command_handler(shared->handler());
  OSCInServer server(backend, "127.0.0.1", 0);
  server.start();

  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in here{};
  here.sin_family = AF_INET;
  here.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&here), sizeof here), 0);
  timeval patience{10, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  sockaddr_in to = here;
  to.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  const std::string ask = osc_message("/ondula/effect/list", {});
  ::sendto(s, ask.data(), ask.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);

  std::vector<std::uint8_t> reply(65536);
  const ssize_t n = ::recv(s, reply.data(), reply.size(), 0);
  ::close(s);
  server.stop();
  ASSERT_GT(n, 0) << "no answer";
  reply.resize(static_cast<std::size_t>(n));
  const osc::DecodeResult got = osc::decode_packet(reply);
  ASSERT_EQ(got.messages.size(), 1u) << got.error;
  EXPECT_EQ(got.messages[0].address, "/ondula/effect/list");
  EXPECT_EQ(got.messages[0].args,
            (std::vector<osc::DecodedArg>{std::string("Dimmer chase"), std::string("Wash")}));
}

}  // namespace
}  // namespace ondula
