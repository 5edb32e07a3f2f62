#include "effects/dirs.h"

#include <gtest/gtest.h>

namespace ondula {
namespace {

namespace fs = std::filesystem;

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
