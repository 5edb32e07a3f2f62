#pragma once

#include <QFont>
#include <QPainter>

#include "viz/scene.h"

namespace ondula {

// The renderer's text font for Qt: "Menlo", else "Consolas", else DejaVu Sans Mono (the stand-in
// installed here), at 14 pixels.
QFont scene_font();

// Paints a Scene with QPainter, the same primitives the renderer child paints: straight
// (aliased) lines and polylines of the given widths, filled discs and rectangles, and
// anti-aliased text without background, its top-left corner at the text's position.
void paint_scene(QPainter& painter, const Scene& scene, const QFont& font = scene_font());

}  // namespace ondula
