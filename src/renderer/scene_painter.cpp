#include "renderer/scene_painter.h"

#include <cmath>
#include <cstdlib>

namespace ondula {
namespace {

constexpr std::size_t kMaxCachedTexts = 256;

std::string text_key(const scene::Text& t) {
  std::string key = t.text;
  key.push_back('\0');
  key.push_back(static_cast<char>(t.color.r));
  key.push_back(static_cast<char>(t.color.g));
  key.push_back(static_cast<char>(t.color.b));
  return key;
}

Uint8 u8(int v) {
  return static_cast<Uint8>(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

ScenePainter::ScenePainter(SDL_Renderer* renderer, TTF_Font* font)
    : renderer_(renderer), font_(font) {}

ScenePainter::~ScenePainter() {
  for (auto& [key, t] : texts_)
    SDL_DestroyTexture(t.texture);
}

void ScenePainter::paint(const Scene& scene) {
  ++frame_;
  SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_NONE);
  set_color(scene.background);
  SDL_RenderClear(renderer_);
  for (const SceneItem& item : scene.items)
    std::visit([this](const auto& x) { draw(x); }, item);
  if (texts_.size() > kMaxCachedTexts) evict_unused();
}

void ScenePainter::set_color(const Rgb& c) {
  SDL_SetRenderDrawColor(renderer_, u8(c.r), u8(c.g), u8(c.b), 255);
}

void ScenePainter::draw(const scene::Line& line) {
  set_color(line.color);
  for (int k = 0; k < std::max(1, line.width); ++k) {
    const bool flat = std::abs(line.to.x - line.from.x) >= std::abs(line.to.y - line.from.y);
    const int dx = flat ? 0 : k, dy = flat ? k : 0;
    SDL_RenderDrawLine(renderer_, line.from.x + dx, line.from.y + dy, line.to.x + dx,
                       line.to.y + dy);
  }
}

// Wider lines are drawn as parallel copies, each segment shifted across its main direction
// (down for flat segments, right for steep ones), like a pen of that many pixels.
void ScenePainter::draw(const scene::Polyline& poly) {
  const auto& pts = poly.points;
  if (pts.size() < 2) return;
  set_color(poly.color);
  scratch_.resize(pts.size());
  for (std::size_t i = 0; i < pts.size(); ++i)
    scratch_[i] = {pts[i].x, pts[i].y};
  SDL_RenderDrawLines(renderer_, scratch_.data(), static_cast<int>(scratch_.size()));
  for (int k = 1; k < poly.width; ++k) {
    scratch_.clear();
    for (std::size_t i = 0; i + 1 < pts.size(); ++i) {
      const Px a = pts[i], b = pts[i + 1];
      const bool flat = std::abs(b.x - a.x) >= std::abs(b.y - a.y);
      const int dx = flat ? 0 : k, dy = flat ? k : 0;
      scratch_.push_back({a.x + dx, a.y + dy});
      scratch_.push_back({b.x + dx, b.y + dy});
    }
    SDL_RenderDrawLines(renderer_, scratch_.data(), static_cast<int>(scratch_.size()));
  }
}

void ScenePainter::draw(const scene::Circle& c) {
  if (c.radius < 0) return;
  set_color(c.color);
  rows_.clear();
  const int r = c.radius;
  for (int dy = -r; dy <= r; ++dy) {
    const int half = static_cast<int>(std::sqrt(static_cast<double>(r * r - dy * dy)));
    rows_.push_back({c.center.x - half, c.center.y + dy, 2 * half + 1, 1});
  }
  SDL_RenderFillRects(renderer_, rows_.data(), static_cast<int>(rows_.size()));
}

void ScenePainter::draw(const scene::Rect& r) {
  set_color(r.color);
  const SDL_Rect rect{r.x, r.y, r.w, r.h};
  SDL_RenderFillRect(renderer_, &rect);
}

void ScenePainter::draw(const scene::Text& t) {
  if (!font_ || t.text.empty()) return;
  const std::string key = text_key(t);
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    const SDL_Color color{u8(t.color.r), u8(t.color.g), u8(t.color.b), 255};
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font_, t.text.c_str(), color);
    if (!surface) return;
    CachedText cached{SDL_CreateTextureFromSurface(renderer_, surface), surface->w, surface->h};
    SDL_FreeSurface(surface);
    if (!cached.texture) return;
    SDL_SetTextureBlendMode(cached.texture, SDL_BLENDMODE_BLEND);
    it = texts_.emplace(key, cached).first;
  }
  it->second.last_used = frame_;
  const SDL_Rect dst{t.pos.x, t.pos.y, it->second.w, it->second.h};
  SDL_RenderCopy(renderer_, it->second.texture, nullptr, &dst);
}

void ScenePainter::evict_unused() {
  for (auto it = texts_.begin(); it != texts_.end();) {
    if (it->second.last_used < frame_) {
      SDL_DestroyTexture(it->second.texture);
      it = texts_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ondula
