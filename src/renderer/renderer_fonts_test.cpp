#include "renderer/renderer_fonts.h"

#include <gtest/gtest.h>

#include "base/console.h"

namespace ondula {
namespace {

struct Ttf : ::testing::Test {
  void SetUp() override { ASSERT_EQ(TTF_Init(), 0); }
  void TearDown() override { TTF_Quit(); }
};

TEST_F(Ttf, MenloIsServedByTheStandInHere) {
  LoadedFont f = open_renderer_font(14);
  ASSERT_NE(f.font, nullptr);
  EXPECT_EQ(f.family, "Menlo");
  EXPECT_EQ(f.file, "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  TTF_CloseFont(f.font);
}

TEST_F(Ttf, FallsBackFamilyByFamilyAndWarnsWhenNothingOpens) {
  const std::string mono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
  LoadedFont f = open_renderer_font(
      14, {{"Menlo", {"/nonexistent/Menlo.ttc"}}, {"Consolas", {"/nonexistent/c.ttf", mono}}});
  ASSERT_NE(f.font, nullptr);
  EXPECT_EQ(f.family, "Consolas");
  TTF_CloseFont(f.font);

  std::vector<std::string> lines;
  ConsoleTap tap([&](std::string_view l) { lines.emplace_back(l); });
  f = open_renderer_font(14, {{"Menlo", {"/nonexistent/Menlo.ttc"}}, {"", {"/etc/hostname"}}});
  EXPECT_EQ(f.font, nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"[WARN] Visualizer: no font could be opened (Menlo, "
                                            "Consolas, default); text is not drawn"});
}

}  // namespace
}  // namespace ondula
