// Paints a Scene in software onto an SDL surface, saves it as PNG (also shown in the
// architecture notes, docs/architecture.md) and checks a few landmark pixels.
#include "renderer/scene_painter.h"

#include <SDL2/SDL_image.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "renderer/renderer_fonts.h"
#include "viz/tracks_agg.h"

namespace ondula {
namespace {

using namespace viz_palette;

struct Software : ::testing::Test {
  static constexpr int W = 860, H = 360;
  SDL_Surface* surface = nullptr;
  TTF_Font* font = nullptr;

  void SetUp() override {
    ASSERT_EQ(TTF_Init(), 0);
    surface = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGBA32);
    ASSERT_NE(surface, nullptr);
    font = open_renderer_font(14).font;
  }
  void TearDown() override {
    if (font) TTF_CloseFont(font);
    if (surface) SDL_FreeSurface(surface);
    TTF_Quit();
  }

  Rgb pixel(int x, int y) const {
    Uint8 r, g, b;
    const Uint32 p = static_cast<const Uint32*>(surface->pixels)[y * surface->pitch / 4 + x];
    SDL_GetRGB(p, surface->format, &r, &g, &b);
    return {r, g, b};
  }
};

// Within a few units per channel: a loose comparison that survives small painting changes.
::testing::AssertionResult near(const Rgb& got, const Rgb& want) {
  if (std::abs(got.r - want.r) <= 3 && std::abs(got.g - want.g) <= 3 &&
      std::abs(got.b - want.b) <= 3)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "got (" << got.r << ", " << got.g << ", " << got.b << "), want (" << want.r << ", "
         << want.g << ", " << want.b << ")";
}

// What an operator sees with three groups: a DIMMER chase over four fixtures, one RED and the
// PAN group spread over three, against an offset line at level 30.
RendererState demo_state() {
  RendererState s = make_renderer_state(0.0);
  const auto lut = [](const char* shape, double high, double low) {
    return build_lut_from_wave(make_segmented(shape, 1.0, high, 1.0, low));
  };
  TracksAgg agg;
  agg.tracks = {
      {"DIMMER", {255, 255, 255}, lut("curved", 0.0, 0.0), 0.5, 50.0, 190.0, 1.0, 0.0, 4},
      {"RED", {255, 80, 80}, lut("linear", 1.0, 1.0), 1.0, 30.0, 120.0, 0.0, 45.0, 1},
      {"PAN", {0, 200, 200}, lut("curved", 0.5, 0.5), 0.25, 20.0, 75.0, 1.0, 0.0, 3},
  };
  agg.offset_line = 30.0;
  agg.now = 12.3;
  s.tr_agg = agg;
  return s;
}

TEST_F(Software, ScreenshotShowsBackgroundOffsetLineAndMarkers) {
  const Scene scene = build_scene(demo_state(), W, H, 0.0);
  ScenePainter painter(font);
  painter.paint(scene, surface);

  const std::filesystem::path png = std::filesystem::current_path() / "renderer_screenshot.png";
  ASSERT_EQ(IMG_SavePNG(surface, png.c_str()), 0) << IMG_GetError();
  if (std::getenv("ONDULA_UPDATE_DOCS")) {
    ASSERT_EQ(IMG_SavePNG(surface, ONDULA_SOURCE_DIR "/docs/renderer.png"), 0);
  }

  // Background below every curve; the offset line at level 30 (y = 180 + 97.5 * 180 / 255).
  EXPECT_TRUE(near(pixel(W - 3, H - 3), kColorBg));
  EXPECT_TRUE(near(pixel(W - 3, 248), kColorAccent));
  EXPECT_TRUE(near(pixel(W - 3, 180), kColorCard));
  // Every "now" marker sits on the centre column of the curves' area, which starts right of the
  // legend where the axis does; the last one painted shows its own colour.
  const scene::Line* axis = nullptr;
  const scene::Circle* last = nullptr;
  for (const SceneItem& item : scene.items) {
    if (const auto* l = std::get_if<scene::Line>(&item); l && !axis) axis = l;
    if (const auto* c = std::get_if<scene::Circle>(&item)) last = c;
  }
  ASSERT_NE(axis, nullptr);
  ASSERT_NE(last, nullptr);
  EXPECT_GT(axis->from.x, 40);  // past "DIMMER" in the legend
  EXPECT_EQ(last->center.x, axis->from.x + (W - axis->from.x) / 2);
  EXPECT_TRUE(near(pixel(last->center.x, last->center.y), last->color));
  EXPECT_TRUE(near(last->color, member_shade({0, 200, 200}, 2, 3)));  // PAN's third lane
  // The legend's first swatch is DIMMER's white.
  EXPECT_TRUE(near(pixel(15, 15), {255, 255, 255}));
}

TEST_F(Software, TextIsDrawnWithoutBackground) {
  if (!font) GTEST_SKIP() << "no font installed";
  Scene scene{W, H, kColorBg, {scene::Text{{10, 10}, "speed=1.00", kColorText}}};
  ScenePainter painter(font);
  painter.paint(scene, surface);
  int text_pixels = 0, other = 0;
  for (int y = 10; y < 30; ++y) {
    for (int x = 10; x < 100; ++x) {
      const Rgb p = pixel(x, y);
      if (near(p, kColorText)) ++text_pixels;
      if (p.r < kColorBg.r - 3 || p.b < kColorBg.b - 3) ++other;  // a box would darken or recolour
    }
  }
  EXPECT_GT(text_pixels, 20);
  EXPECT_EQ(other, 0);
  EXPECT_TRUE(near(pixel(12, 28), kColorBg));  // between the glyphs' baseline and the next line
}

// Full-swing curves, steep enough that most segments span several rows per column.
RendererState steep_state() {
  RendererState s = make_renderer_state(0.0);
  TracksAgg agg;
  for (int i = 0; i < 6; ++i) {
    agg.tracks.push_back({"T", kColors[i],
                          build_lut_from_wave(make_segmented("curved", 0.3, 0.1, 0.2, 0.4)),
                          0.7 + 0.45 * i, 127.5, 127.5, 1.0, 33.0 * i, 3});
  }
  agg.now = 4.2;
  s.tr_agg = agg;
  return s;
}

int differing_rows(const SDL_Surface* a, const SDL_Surface* b) {
  int differing = 0;
  for (int y = 0; y < a->h; ++y)
    differing += std::memcmp(static_cast<const char*>(a->pixels) + y * a->pitch,
                             static_cast<const char*>(b->pixels) + y * b->pitch,
                             static_cast<std::size_t>(a->w) * 4) != 0;
  return differing;
}

// Painting in strips of columns must not change a pixel: narrow strips cut nearly every
// segment, so this also holds the clipped walk against the unclipped one.
TEST_F(Software, StripsDoNotShowInThePicture) {
  SDL_Surface* whole = SDL_CreateRGBSurfaceWithFormat(0, W, H, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(whole, nullptr);
  for (const RendererState& state : {demo_state(), steep_state()}) {
    const Scene scene = build_scene(state, W, H, 0.0);
    ScenePainter(font, 1 << 30).paint(scene, whole);
    for (int strip : {1, 3, 7, 64, 256}) {
      ScenePainter(font, strip).paint(scene, surface);
      EXPECT_EQ(differing_rows(surface, whole), 0) << "strip width " << strip;
    }
  }
  SDL_FreeSurface(whole);
}

// A target whose rows are a multiple of 128 bytes apart is painted through a surface of the
// painter's own: the picture is the one painted straight into a target of another pitch.
TEST_F(Software, EveryPitchGetsTheSamePicture) {
  constexpr int kW = 1280, kH = 200;
  const Scene scene = build_scene(steep_state(), kW, kH, 0.0);
  SDL_Surface* staged = SDL_CreateRGBSurfaceWithFormat(0, kW, kH, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(staged, nullptr);
  ASSERT_EQ(staged->pitch % 128, 0);
  std::vector<Uint32> pixels(static_cast<std::size_t>(kW + 16) * kH);
  SDL_Surface* direct = SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), kW, kH, 32, (kW + 16) * 4,
                                                           SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(direct, nullptr);
  ScenePainter painter(font);
  painter.paint(scene, staged);
  painter.paint(scene, direct);
  EXPECT_EQ(differing_rows(staged, direct), 0);
  SDL_FreeSurface(direct);
  SDL_FreeSurface(staged);
}

TEST_F(Software, ShapesOutsideTheSurfaceAreClipped) {
  // Far-off and half-visible shapes on a small surface: nothing may land outside its pixels
  // (the sanitizers watch the writes), and the visible parts are painted.
  SDL_Surface* small = SDL_CreateRGBSurfaceWithFormat(0, 40, 30, 32, SDL_PIXELFORMAT_RGBA32);
  ASSERT_NE(small, nullptr);
  const Rgb red{255, 0, 0}, blue{0, 0, 255};
  constexpr int far = 1 << 24;
  Scene scene{40, 30, kColorBg, {}};
  scene.items = {
      scene::Line{{-far, -far}, {far, far}, red, 3},
      scene::Line{{0, 29}, {39, 29}, red, 2},    // the pen's second row falls off the bottom
      scene::Line{{39, 10}, {39, 20}, blue, 2},  // and here its second column
      scene::Polyline{{{-10, 5}, {10, 5}, {12, 100}, {60, -40}}, blue, 2},
      scene::Circle{{39, 0}, 5, blue},
      scene::Circle{{far, far}, 5, blue},
      scene::Rect{-5, 25, 100, 3, red},
      scene::Line{{far, 0}, {far, 10}, red, 2},
  };
  ScenePainter painter(nullptr, 16);
  painter.paint(scene, small);
  const auto at = [&](int x, int y) {
    Uint8 r, g, b;
    SDL_GetRGB(static_cast<const Uint32*>(small->pixels)[y * small->pitch / 4 + x], small->format,
               &r, &g, &b);
    return Rgb{r, g, b};
  };
  EXPECT_TRUE(near(at(3, 5), blue));
  EXPECT_TRUE(near(at(15, 15), red));  // on the diagonal
  EXPECT_TRUE(near(at(37, 1), blue));  // the quarter disc in the corner
  EXPECT_TRUE(near(at(0, 27), red));
  EXPECT_TRUE(near(at(20, 3), kColorBg));
  EXPECT_TRUE(near(at(20, 29), red));
  EXPECT_TRUE(near(at(39, 15), blue));
  SDL_FreeSurface(small);
}

}  // namespace
}  // namespace ondula
