#pragma once

// The manual page ondula(1), made from the tables that --help prints (startup.h), so the two
// cannot say different things. The build writes it with the ondula_man_page tool.

#include <string>
#include <string_view>

namespace ondula {

// The page in man(7) form for `version` ("0.1.90").
std::string man_page(std::string_view version);

// `text` as roff input text: backslashes, minus signs, quotes, tildes and carets escaped so they
// print as typed, no line starting with a control character, '\n' (a continuation line of the
// help) joined with a blank.
std::string roff_text(std::string_view text);

}  // namespace ondula
