#include "web/page_files.h"

namespace ondula::web {

const EmbeddedFile* find_page_file(std::string_view path) {
  constexpr std::string_view kPrefix = "/remote/";
  if (!path.starts_with(kPrefix)) return nullptr;
  std::string_view name = path.substr(kPrefix.size());
  if (name.empty()) name = "index.html";
  if (name.find("..") != std::string_view::npos) return nullptr;
  for (const EmbeddedFile& file : embedded_page_files()) {
    if (file.name == name) return &file;
  }
  return nullptr;
}

std::string_view content_type_of(std::string_view name) {
  struct Type {
    std::string_view extension;
    std::string_view type;
  };
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
  };
  for (const Type& type : kTypes) {
    if (name.ends_with(type.extension)) return type.type;
  }
  return "application/octet-stream";
}

std::size_t page_bytes() {
  std::size_t total = 0;
  for (const EmbeddedFile& file : embedded_page_files())
    total += file.bytes.size();
  return total;
}

}  // namespace ondula::web
