#pragma once

#include <SDL2/SDL_ttf.h>

#include <string>
#include <vector>

namespace ondula {

// A font family the renderer asks for, with the files that serve for it in order. SDL2_ttf opens
// files, not family names, so each family lists where it lives on macOS and Windows and which
// installed font stands in for it elsewhere.
struct FontFamily {
  std::string name;  // "Menlo", "Consolas", or "" for the default font
  std::vector<std::string> files;
};

// "Menlo", then "Consolas", then a default font. DejaVu Sans Mono (fonts-dejavu-core) stands in
// for both monospaced families; DejaVu Sans and other common sans fonts serve as the default.
std::vector<FontFamily> renderer_font_families();

struct LoadedFont {
  TTF_Font* font = nullptr;  // owned by the caller; nullptr when nothing could be opened
  std::string family;        // the family it serves for
  std::string file;
};

// The first file that opens at `size`, family by family. When none opens, prints one warning
// line and returns no font: the renderer then draws no text.
LoadedFont open_renderer_font(int size,
                              const std::vector<FontFamily>& families = renderer_font_families());

}  // namespace ondula
