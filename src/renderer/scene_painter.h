#pragma once

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/viz_scene.h"

namespace ondula {

// Paints Scenes with an SDL renderer (a window's, or a software renderer on a surface). Text
// is rendered anti-aliased once per distinct (text, colour) and kept as a texture while used.
class ScenePainter {
 public:
  // `font` may be nullptr: texts are then skipped. Neither pointer is owned.
  ScenePainter(SDL_Renderer* renderer, TTF_Font* font);
  ~ScenePainter();
  ScenePainter(const ScenePainter&) = delete;
  ScenePainter& operator=(const ScenePainter&) = delete;

  void paint(const Scene& scene);

 private:
  struct CachedText {
    SDL_Texture* texture = nullptr;
    int w = 0, h = 0;
    std::uint64_t last_used = 0;
  };

  void set_color(const Rgb& c);
  void draw(const scene::Line& line);
  void draw(const scene::Polyline& poly);
  void draw(const scene::Circle& circle);
  void draw(const scene::Rect& rect);
  void draw(const scene::Text& text);
  void evict_unused();

  SDL_Renderer* renderer_;
  TTF_Font* font_;
  std::uint64_t frame_ = 0;
  std::unordered_map<std::string, CachedText> texts_;
  std::vector<SDL_Point> scratch_;
  std::vector<SDL_Rect> rows_;
};

}  // namespace ondula
