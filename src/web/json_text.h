#pragma once

// JSON text written straight into a string: the OSCQuery tree of a 5,000-target rig is some
// 20 MB, made far faster by appending than through a document object.

#include <string>
#include <string_view>

namespace ondula::web {

// `text` as a JSON string with its quotes. Control characters are escaped; bytes that are no
// valid UTF-8 become U+FFFD, so a name from outside cannot make the document unreadable.
void append_json_string(std::string& out, std::string_view text);

// A number in its shortest exact form; NaN and the infinities, which JSON lacks, as null.
void append_json_number(std::string& out, double value);

}  // namespace ondula::web
