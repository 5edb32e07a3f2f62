#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "viz/scene.h"

namespace ondula {

// Paints Scenes into an SDL surface in software: lines, polylines, circles and rectangles are
// rasterised here straight into the pixels (a frame holds a few hundred thousand short
// segments, far more than SDL's per-call drawing handles in a frame's time), texts are rendered
// anti-aliased by SDL_ttf once per distinct (text, colour) and blended in.
class ScenePainter {
 public:
  // Shapes are painted in strips of columns: a frame's curves store a couple of million pixels
  // a row apart, and within one strip those rows stay in the cache (and the TLB). The picture
  // does not depend on the strip width.
  static constexpr int kDefaultStripWidth = 256;

  // `font` may be nullptr: texts are then skipped. The font is not owned.
  explicit ScenePainter(TTF_Font* font, int strip_width = kDefaultStripWidth);
  ~ScenePainter();
  ScenePainter(const ScenePainter&) = delete;
  ScenePainter& operator=(const ScenePainter&) = delete;

  // Paints `scene` into `target` from its top-left corner, clipped to the surface. Surfaces of
  // 4 bytes per pixel whose rows spread over the cache are painted directly, others in a
  // surface of our own that is then copied.
  void paint(const Scene& scene, SDL_Surface* target);

 private:
  struct CachedText {
    SDL_Surface* surface = nullptr;
    std::uint64_t last_used = 0;
  };

  // The target itself, or the staging surface to paint into and then copy to the target.
  SDL_Surface* canvas_for(SDL_Surface* target);
  void paint_direct(const Scene& scene, SDL_Surface* target);
  void draw_text(const scene::Text& text, SDL_Surface* target);
  void evict_unused();

  TTF_Font* font_;
  int strip_width_;
  std::uint64_t frame_ = 0;
  std::unordered_map<std::string, CachedText> texts_;
  SDL_Surface* staging_ = nullptr;  // over staging_pixels_
  std::vector<std::uint8_t> staging_pixels_;
};

}  // namespace ondula
