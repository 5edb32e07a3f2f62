#pragma once

// The phone page's files (web/remote/), embedded in the executable at build time, so the page
// works with no network but the program's own and no file beside the binary.

#include <cstddef>
#include <span>
#include <string_view>

namespace ondula::web {

struct EmbeddedFile {
  std::string_view name;  // relative to web/remote/: "index.html", "app.js"
  std::string_view bytes;
};

// Every embedded file, from the generated source.
std::span<const EmbeddedFile> embedded_page_files();

// The file a request path names: "/remote/" and "/remote/index.html" the page, "/remote/app.js"
// a module. Nothing for any other path, one with "..", or a file that is not embedded.
const EmbeddedFile* find_page_file(std::string_view path);

// The Content-Type for a file name, by its extension.
std::string_view content_type_of(std::string_view name);

// The sum of the embedded files' sizes: everything the page loads.
std::size_t page_bytes();

}  // namespace ondula::web
