#include "effects/dirs.h"

#include <gtest/gtest.h>

#include "support/effects_fixture.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

TEST(EffectsDirs, AppBaseIsTheSourceTreeForItsBuildsElseTheExecutablesFolder) {
  struct Case {
    const char* exe;
    const char* source;
    const char* base;
  };
  const Case cases[] = {
      {"/src/ondula/build/dev/src/app/ondula", "/src/ondula", "/src/ondula"},
      {"/src/ondula/ondula", "/src/ondula", "/src/ondula"},
      {"/src/ondula-old/bin/ondula", "/src/ondula", "/src/ondula-old/bin"},
      {"/opt/ondula/ondula", "/src/ondula", "/opt/ondula"},
      {"/opt/ondula/ondula", "", "/opt/ondula"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(app_base_for(c.exe, c.source), fs::path(c.base)) << c.exe;

  const EffectsDirs dirs = effects_dirs_for("/opt/ondula");
  EXPECT_EQ(dirs.effects_dir, fs::path("/opt/ondula/effects"));
  EXPECT_EQ(dirs.legacy_dirs, std::vector<fs::path>{"/opt/ondula/ui/presets"});
  EXPECT_EQ(folder_list_repr(dirs.legacy_dirs), "['/opt/ondula/ui/presets']");
  EXPECT_EQ(folder_list_repr({"/a'b", "/c"}), "[\"/a'b\", '/c']");
}

TEST(EffectsDirs, AnInstalledProgramKeepsEffectsInTheUsersDataFolder) {
  TempDir tmp;
  const fs::path root = tmp.path();
  fs::create_directories(root / "usr" / "bin");
  fs::create_directories(root / "portable");
  const fs::path data = root / "home" / ".local" / "share";
  struct Case {
    const char* what;
    fs::path exe;
    fs::path source;
    bool writable;
    bool installed_looks;  // <exe dir>/../share/ondula/effects exists
    fs::path effects;
    std::vector<fs::path> legacy;
  };
  const Case cases[] = {
      {"build tree",
       root / "src/build/dev/src/app/ondula",
       root / "src",
       true,
       false,
       root / "src/effects",
       {root / "src/ui/presets"}},
      {"build tree, read-only",
       root / "src/build/dev/src/app/ondula",
       root / "src",
       false,
       false,
       root / "src/effects",
       {root / "src/ui/presets"}},
      {"portable folder",
       root / "portable/ondula",
       "",
       true,
       false,
       root / "portable/effects",
       {root / "portable/ui/presets"}},
      {"installed, folder not writable",
       root / "usr/bin/ondula",
       root / "src",
       false,
       false,
       data / "ondula/effects",
       {root / "usr/share/ondula/effects"}},
      {"installed, run by root",
       root / "usr/bin/ondula",
       "",
       true,
       true,
       data / "ondula/effects",
       {root / "usr/share/ondula/effects"}},
      // An install staged inside a checkout (cmake --install with DESTDIR in the build tree) is
      // an installed program: it must not write into the repository's effects/.
      {"installed inside the source tree",
       root / "src/build/stage/usr/bin/ondula",
       root / "src",
       true,
       true,
       data / "ondula/effects",
       {root / "src/build/stage/usr/share/ondula/effects"}},
  };
  for (const auto& c : cases) {
    const fs::path looks = (c.exe.parent_path() / "../share/ondula/effects").lexically_normal();
    std::error_code ec;
    fs::remove_all(looks, ec);
    if (c.installed_looks) fs::create_directories(looks);
    const EffectsDirs dirs = effects_dirs_for_run({.executable = c.exe,
                                                   .source_dir = c.source,
                                                   .data_home = data,
                                                   .executable_dir_writable = c.writable});
    EXPECT_EQ(dirs.effects_dir, c.effects) << c.what;
    EXPECT_EQ(dirs.legacy_dirs, c.legacy) << c.what;
  }
}

TEST(EffectsDirs, TheUsersDataFolderFollowsXdg) {
  EXPECT_EQ(user_data_home("/x/data", "/home/op"), fs::path("/x/data"));
  EXPECT_EQ(user_data_home("relative", "/home/op"), fs::path("/home/op/.local/share"));
  EXPECT_EQ(user_data_home("", "/home/op"), fs::path("/home/op/.local/share"));
  EXPECT_EQ(user_data_home(std::nullopt, "/home/op"), fs::path("/home/op/.local/share"));
  // No HOME: the account's home folder.
  EXPECT_TRUE(user_data_home(std::nullopt, std::nullopt).is_absolute());
}

TEST(EffectsDirs, ThisBuildUsesTheRepositoryEffectsFolder) {
  // The test binary lives in the build tree, inside the source tree.
  EXPECT_EQ(default_effects_dirs().effects_dir.filename(), "effects");
  EXPECT_TRUE(fs::exists(default_effects_dirs().app_base / "src" / "core"));
}

TEST(EffectsDirs, NamesThatCannotBeAFileOfTheLibraryAreRefused) {
  for (const char* ok : {"Wash", "Dimmer chase 2", "Éclair 🎆", "4ch1g_curved_127a_1.0s_x", "a.b"})
    EXPECT_EQ(effect_name_problem(ok), std::nullopt) << ok;
  const std::string refused[] = {"",         "a/b",
                                 "a\\b",     "..",
                                 "up..down", std::string("x\0y", 3),
                                 "\t",       ".hi",
                                 "CON",      "com1",
                                 "Lpt9.txt", "a:b",
                                 "a?",       "end.",
                                 "end ",     std::string(251, 'x')};
  for (const auto& name : refused)
    EXPECT_NE(effect_name_problem(name), std::nullopt) << name;

  const EffectsDirs dirs = effects_dirs_for("/base");
  EXPECT_EQ(effect_file_path(dirs, "Wash"), fs::path("/base/effects/Wash.json"));
  EXPECT_EQ(effect_file_path(dirs, "what?"), fs::path("/base/effects/what?.json"));
  EXPECT_EQ(effect_file_path(dirs, "../x"), std::nullopt);
  EXPECT_EQ(effect_file_path(dirs, std::string("a\0b", 3)), std::nullopt);
  EXPECT_EQ(effect_file_path(dirs, ""), std::nullopt);
}

}  // namespace
}  // namespace ondula
