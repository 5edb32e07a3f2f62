#include "renderer/scene_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>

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
  return static_cast<Uint8>(std::clamp(v, 0, 255));
}

// A locked 32-bit surface as a pixel grid with a clip range of columns [cx0, cx1). Every write
// lands inside the surface and the clip range.
class Canvas {
 public:
  explicit Canvas(SDL_Surface* s)
      : s_(s),
        px_(static_cast<Uint32*>(s->pixels)),
        stride_(s->pitch / 4),
        w_(s->w),
        h_(s->h),
        cx1_(s->w) {}

  int width() const { return w_; }
  void set_clip(int x0, int x1) {
    cx0_ = std::max(0, x0);
    cx1_ = std::min(w_, x1);
  }

  Uint32 map(const Rgb& c) const { return SDL_MapRGB(s_->format, u8(c.r), u8(c.g), u8(c.b)); }

  // Fills the clip range's columns.
  void fill(Uint32 c) {
    for (int y = 0; y < h_; ++y)
      std::fill(at(cx0_, y), at(cx1_, y), c);
  }

  void hline(int x0, int x1, int y, Uint32 c) {
    if (y < 0 || y >= h_) return;
    x0 = std::max(x0, cx0_);
    x1 = std::min(x1, cx1_ - 1);
    if (x0 <= x1) std::fill(at(x0, y), at(x1 + 1, y), c);
  }

  void rect(int x, int y, int w, int h, Uint32 c) {
    for (int yy = std::max(y, 0); yy < std::min(y + h, h_); ++yy)
      hline(x, x + w - 1, yy, c);
  }

  void disc(int cx, int cy, int r, Uint32 c) {
    for (int dy = -r; dy <= r; ++dy) {
      const int half = static_cast<int>(std::sqrt(static_cast<double>(r * r - dy * dy)));
      hline(cx - half, cx + half, cy + dy, c);
    }
  }

  // A line `width` pixels wide: the one-pixel line plus copies shifted across its main
  // direction (down for flat lines, right for steep ones), like a pen of that width. The last
  // pixel is left out when `skip_last` is set, so joined segments do not paint joints twice.
  // Which pixels a line covers depends on the line and the surface only, never on the clip
  // range, so a line painted strip by strip comes out as if painted at once.
  void line(int x0, int y0, int x1, int y1, int width, Uint32 c, bool skip_last = false) {
    const int extra = std::max(0, width - 1);
    const bool whole = on_surface(x0, y0, x1, y1, extra);
    if (!whole && !cut_to_surface(x0, y0, x1, y1)) return;
    const int ex = std::abs(x1 - x0) >= std::abs(y1 - y0) ? 0 : extra;
    if (std::max(x0, x1) + ex < cx0_ || std::min(x0, x1) >= cx1_) return;
    const bool fast = whole && std::min(x0, x1) >= cx0_ && std::max(x0, x1) + ex < cx1_;
    if (fast)
      walk<false>(x0, y0, x1, y1, extra, c, skip_last);
    else
      walk<true>(x0, y0, x1, y1, extra, c, skip_last);
  }

  // The line and a pen of `extra` pixels either way lie on the surface and inside the clip
  // range, so line() would paint it without cutting or checking a pixel.
  bool holds(int x0, int y0, int x1, int y1, int extra) const {
    return std::min(x0, x1) >= cx0_ && std::max(x0, x1) + extra < cx1_ && std::min(y0, y1) >= 0 &&
           std::max(y0, y1) + extra < h_;
  }

  // line() for a line that holds(): the same pixels, without its checks.
  void line_held(int x0, int y0, int x1, int y1, int extra, Uint32 c, bool skip_last) {
    walk<false>(x0, y0, x1, y1, extra, c, skip_last);
  }

 private:
  // The line and its pen lie on the surface.
  bool on_surface(int x0, int y0, int x1, int y1, int extra) const {
    const bool flat = std::abs(x1 - x0) >= std::abs(y1 - y0);
    return std::min(x0, x1) >= 0 && std::max(x0, x1) + (flat ? 0 : extra) < w_ &&
           std::min(y0, y1) >= 0 && std::max(y0, y1) + (flat ? extra : 0) < h_;
  }

  // Cuts a line that leaves the surface to the surface (Liang-Barsky, in doubles so far-off
  // coordinates cannot overflow); false when nothing of it is left.
  bool cut_to_surface(int& x0, int& y0, int& x1, int& y1) const {
    const double xmax = w_ - 1, ymax = h_ - 1;
    if (xmax < 0 || ymax < 0) return false;
    const double dx = static_cast<double>(x1) - x0, dy = static_cast<double>(y1) - y0;
    double t0 = 0.0, t1 = 1.0;
    const auto edge = [&](double p, double q) {
      if (p == 0.0) return q >= 0.0;
      const double r = q / p;
      if (p < 0.0) {
        if (r > t1) return false;
        t0 = std::max(t0, r);
      } else {
        if (r < t0) return false;
        t1 = std::min(t1, r);
      }
      return true;
    };
    if (!edge(-dx, x0) || !edge(dx, xmax - x0) || !edge(-dy, y0) || !edge(dy, ymax - y0))
      return false;
    const double ox = x0, oy = y0;
    const auto pin = [](double v, double hi) {
      return static_cast<int>(std::clamp(std::round(v), 0.0, hi));
    };
    x0 = pin(ox + t0 * dx, xmax);
    y0 = pin(oy + t0 * dy, ymax);
    x1 = pin(ox + t1 * dx, xmax);
    y1 = pin(oy + t1 * dy, ymax);
    return true;
  }

  // Walks the line's pixels. Clipped: the endpoints lie on the surface, but the pen may reach
  // past its last row (flat lines) and pixels may fall outside the clip range, so columns are
  // checked once per run (steep) or step (flat) and the pen is cut to the surface's rows.
  template <bool Clipped>
  void walk(int x0, int y0, int x1, int y1, int extra, Uint32 c, bool skip_last) {
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    if (dx >= dy)
      walk_flat<Clipped>(x0, y0, sx, sy, dx, dy, dx + (skip_last ? 0 : 1), extra, c);
    else
      walk_steep<Clipped>(x0, y0, sx, sy, dy, dx, dy + (skip_last ? 0 : 1), extra, c);
  }

  Uint32* at(int x, int y) const { return px_ + static_cast<std::ptrdiff_t>(y) * stride_ + x; }

  // Flat lines: Bresenham with a pen of `extra` pixels below, branch-free (on curves the step
  // across comes about every other pixel, which no predictor guesses; a mask from the error's
  // sign costs less than misses).
  template <bool Clipped>
  void walk_flat(int x, int y, int sx, int sy, int major, int minor, int steps, int extra,
                 Uint32 c) {
    int err = major / 2;
    const std::ptrdiff_t down = sy * static_cast<std::ptrdiff_t>(stride_);
    Uint32* p = at(x, y);
    for (int i = 0; i < steps; ++i, x += sx) {
      if (!Clipped && extra == 1) {  // curve segments
        p[0] = c;
        p[stride_] = c;
      } else if (!Clipped || (x >= cx0_ && x < cx1_)) {
        const int rows = Clipped ? std::min(extra, h_ - 1 - y) : extra;
        for (int k = 0; k <= rows; ++k)
          p[static_cast<std::ptrdiff_t>(k) * stride_] = c;
      }
      err -= minor;
      const int neg = err >> 31;  // all ones when the error went below zero
      err += major & neg;
      y += sy & neg;
      p += sx + (down & static_cast<std::ptrdiff_t>(neg));
    }
  }

  // Steep lines: as vertical runs with a pen of `extra` pixels to the right, one run per column
  // the line crosses; row i sits round(i * minor / major) columns across. Curves step two
  // columns per segment, so their run ends come from shifts; other lines divide.
  template <bool Clipped>
  void walk_steep(int x, int y, int sx, int sy, int major, int minor, int steps, int extra,
                  Uint32 c) {
    const auto run_end = [&](int k) -> int {  // first row of column k + 1
      std::int64_t end;
      if (minor == 1)
        end = (major + 1) >> 1;
      else if (minor == 2)
        end = ((2 * k + 1) * static_cast<std::int64_t>(major) + 3) >> 2;
      else
        end = ((2 * k + 1) * static_cast<std::int64_t>(major) + 2 * minor - 1) / (2 * minor);
      return static_cast<int>(std::min<std::int64_t>(end, steps));
    };
    const std::ptrdiff_t down = sy * static_cast<std::ptrdiff_t>(stride_);
    const std::uint64_t two = (static_cast<std::uint64_t>(c) << 32) | c;
    Uint32* p = at(x, y);  // the current row at the run's column
    int i = 0;
    if (!Clipped && extra == 1 && minor == 2) {
      // A curve segment: three runs of rows, two pixels a row in one store.
      const int e0 = run_end(0), e1 = run_end(1);
      for (; i < e0; ++i, p += down)
        std::memcpy(p, &two, sizeof two);
      p += sx;
      for (; i < e1; ++i, p += down)
        std::memcpy(p, &two, sizeof two);
      p += sx;
      for (; i < steps; ++i, p += down)
        std::memcpy(p, &two, sizeof two);
      return;
    }
    for (int k = 0; i < steps; ++k, x += sx, p += sx) {
      const int end = k < minor ? run_end(k) : steps;
      int lo = 0, hi = extra;  // the pen's pixels in this column, from the run's column
      if (Clipped) {
        lo = std::max(lo, cx0_ - x);
        hi = std::min(hi, cx1_ - 1 - x);
      }
      if (lo > hi) {
        p += (end - i) * down;
        i = end;
      } else if (lo == 0 && hi == 1) {
        for (; i < end; ++i, p += down)
          std::memcpy(p, &two, sizeof two);
      } else {
        for (; i < end; ++i, p += down)
          std::fill(p + lo, p + hi + 1, c);
      }
    }
  }

  SDL_Surface* s_;
  Uint32* px_;
  int stride_, w_, h_;
  int cx0_ = 0, cx1_;
};

// The segments [first, last) of `points` that can touch columns [x0, x1) given a pen of
// `extra` pixels: found by binary search when the x coordinates never decrease (every curve),
// else all of them.
std::pair<std::size_t, std::size_t> segments_near(const std::vector<Px>& points, bool sorted,
                                                  int x0, int x1, int extra) {
  if (!sorted || points.size() < 2) return {0, points.size() > 0 ? points.size() - 1 : 0};
  const auto by_x = [](const Px& p, int x) { return p.x < x; };
  auto lo = std::lower_bound(points.begin(), points.end(), x0 - extra, by_x);
  auto hi = std::lower_bound(lo, points.end(), x1, by_x);
  const std::size_t first =
      lo == points.begin() ? 0 : static_cast<std::size_t>(lo - points.begin()) - 1;
  const std::size_t last =
      std::min(static_cast<std::size_t>(hi - points.begin()), points.size() - 1);
  return {first, std::max(first, last)};
}

bool x_sorted(const std::vector<Px>& points) {
  for (std::size_t i = 1; i < points.size(); ++i)
    if (points[i].x < points[i - 1].x) return false;
  return true;
}

// Draws items [from, to) strip by strip, each strip first filled with `background` when one is
// given: the strip's rows then stay in the cache for the shapes.
void draw_shapes(Canvas& canvas, const std::vector<SceneItem>& items, std::size_t from,
                 std::size_t to, int strip_width, std::optional<Uint32> background) {
  std::vector<char> sorted(to - from);
  for (std::size_t i = from; i < to; ++i)
    if (const auto* p = std::get_if<scene::Polyline>(&items[i]))
      sorted[i - from] = x_sorted(p->points);
  for (int x0 = 0; x0 < canvas.width(); x0 += strip_width) {
    const int x1 = x0 + strip_width > x0 ? x0 + strip_width : canvas.width();
    canvas.set_clip(x0, x1);
    if (background) canvas.fill(*background);
    for (std::size_t i = from; i < to; ++i) {
      const SceneItem& item = items[i];
      if (const auto* p = std::get_if<scene::Polyline>(&item)) {
        const Uint32 c = canvas.map(p->color);
        const auto [first, last] =
            segments_near(p->points, sorted[i - from], x0, x1, std::max(0, p->width - 1));
        const int extra = std::max(0, p->width - 1);
        for (std::size_t k = first; k < last; ++k) {
          const Px a = p->points[k], b = p->points[k + 1];
          const bool skip_last = k + 2 < p->points.size();
          if (canvas.holds(a.x, a.y, b.x, b.y, extra))
            canvas.line_held(a.x, a.y, b.x, b.y, extra, c, skip_last);
          else
            canvas.line(a.x, a.y, b.x, b.y, p->width, c, skip_last);
        }
      } else if (const auto* l = std::get_if<scene::Line>(&item)) {
        canvas.line(l->from.x, l->from.y, l->to.x, l->to.y, l->width, canvas.map(l->color));
      } else if (const auto* d = std::get_if<scene::Circle>(&item)) {
        if (d->center.x + d->radius >= x0 && d->center.x - d->radius < x1)
          canvas.disc(d->center.x, d->center.y, d->radius, canvas.map(d->color));
      } else if (const auto* r = std::get_if<scene::Rect>(&item)) {
        canvas.rect(r->x, r->y, r->w, r->h, canvas.map(r->color));
      }
    }
  }
  canvas.set_clip(0, canvas.width());
}

}  // namespace

ScenePainter::ScenePainter(TTF_Font* font, int strip_width)
    : font_(font), strip_width_(std::max(1, strip_width)) {}

ScenePainter::~ScenePainter() {
  for (auto& [key, t] : texts_)
    SDL_FreeSurface(t.surface);
  if (staging_) SDL_FreeSurface(staging_);
}

namespace {

// Whether rows `pitch` bytes apart spread over the cache's sets. With a pitch of a multiple of
// 128 bytes (1280 pixels: 5120) a column of pixels falls into a handful of sets and every
// store to a curve's next row evicts the one before; painting such a target goes through a
// buffer of our own.
bool rows_spread(int pitch) {
  return pitch % 128 != 0;
}

}  // namespace

SDL_Surface* ScenePainter::canvas_for(SDL_Surface* target) {
  const bool direct = target->format->BytesPerPixel == 4 && rows_spread(target->pitch);
  if (direct) return target;
  const Uint32 format = target->format->BytesPerPixel == 4
                            ? target->format->format
                            : static_cast<Uint32>(SDL_PIXELFORMAT_ARGB8888);
  if (staging_ && staging_->w == target->w && staging_->h == target->h &&
      staging_->format->format == format)
    return staging_;
  if (staging_) SDL_FreeSurface(staging_);
  staging_ = nullptr;
  // Whole cache lines per row, an odd number of them.
  constexpr int kLine = 64;
  int pitch = (target->w * 4 + kLine - 1) / kLine * kLine;
  if (!rows_spread(pitch)) pitch += kLine;
  staging_pixels_.assign(static_cast<std::size_t>(pitch) * std::max(target->h, 1) + kLine, 0);
  std::uint8_t* base = staging_pixels_.data();
  base += (kLine - reinterpret_cast<std::uintptr_t>(base) % kLine) % kLine;
  staging_ = SDL_CreateRGBSurfaceWithFormatFrom(base, target->w, target->h, 32, pitch, format);
  if (staging_) SDL_SetSurfaceBlendMode(staging_, SDL_BLENDMODE_NONE);
  return staging_;
}

void ScenePainter::paint(const Scene& scene, SDL_Surface* target) {
  if (!target) return;
  ++frame_;
  SDL_Surface* canvas = canvas_for(target);
  if (!canvas) return;
  paint_direct(scene, canvas);
  if (canvas != target) SDL_BlitSurface(canvas, nullptr, target, nullptr);
  if (texts_.size() > kMaxCachedTexts) evict_unused();
}

void ScenePainter::paint_direct(const Scene& scene, SDL_Surface* target) {
  if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
  Canvas canvas(target);
  std::optional<Uint32> background = canvas.map(scene.background);
  // Texts are blended by SDL's blitter, which wants the surface unlocked: the shapes between
  // two texts are drawn, then the text, keeping the Scene's order.
  std::size_t done = 0;
  for (std::size_t i = 0; i < scene.items.size(); ++i) {
    const auto* t = std::get_if<scene::Text>(&scene.items[i]);
    if (!t) continue;
    draw_shapes(canvas, scene.items, done, i, strip_width_, std::exchange(background, {}));
    done = i + 1;
    if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
    draw_text(*t, target);
    if (SDL_MUSTLOCK(target) && SDL_LockSurface(target) != 0) return;
  }
  draw_shapes(canvas, scene.items, done, scene.items.size(), strip_width_, background);
  if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
}

void ScenePainter::draw_text(const scene::Text& t, SDL_Surface* target) {
  if (!font_ || t.text.empty()) return;
  const std::string key = text_key(t);
  auto it = texts_.find(key);
  if (it == texts_.end()) {
    const SDL_Color color{u8(t.color.r), u8(t.color.g), u8(t.color.b), 255};
    SDL_Surface* surface = TTF_RenderUTF8_Blended(font_, t.text.c_str(), color);
    if (!surface) return;
    SDL_SetSurfaceBlendMode(surface, SDL_BLENDMODE_BLEND);
    it = texts_.emplace(key, CachedText{surface}).first;
  }
  it->second.last_used = frame_;
  SDL_Rect dst{t.pos.x, t.pos.y, it->second.surface->w, it->second.surface->h};
  SDL_BlitSurface(it->second.surface, nullptr, target, &dst);
}

void ScenePainter::evict_unused() {
  for (auto it = texts_.begin(); it != texts_.end();) {
    if (it->second.last_used < frame_) {
      SDL_FreeSurface(it->second.surface);
      it = texts_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace ondula
