#include "base/text.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <cstdlib>

#include "base/utf8.h"

namespace ondula {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Blanks beyond ASCII, as a typed or pasted name may carry them (a no-break space).
bool is_wide_blank(char32_t c) {
  return c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a) || c == 0x2028 ||
         c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// Case mapping for letters beyond ASCII. Made once, never freed; without such a locale only
// ASCII letters change.
locale_t utf8_locale() {
  static const locale_t loc = [] {
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
      if (const locale_t l = ::newlocale(LC_CTYPE_MASK, name, static_cast<locale_t>(0))) return l;
    }
    return static_cast<locale_t>(0);
  }();
  return loc;
}

// ASCII letters by `ascii`, others by `wide` in the UTF-8 locale; bytes that are not well-formed
// UTF-8 stay as they are.
template <typename Ascii, typename Wide>
std::string map_case(std::string_view text, Ascii ascii, Wide wide) {
  const locale_t loc = utf8_locale();
  if (!loc || std::all_of(text.begin(), text.end(),
                          [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);  // the common case, in place
    for (char& c : out)
      c = ascii(c);
    return out;
  }
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const auto c = static_cast<unsigned char>(text[at]);
    const auto decoded = c >= 0x80 && loc ? utf8::decode_at(text, at) : std::nullopt;
    if (!decoded) {
      out.push_back(ascii(text[at]));
      ++at;
      continue;
    }
    utf8::append(out, static_cast<char32_t>(wide(static_cast<wint_t>(decoded->value), loc)));
    at += decoded->length;
  }
  return out;
}

// Numbers read the same whatever the C locale says: Qt sets it from the environment, and a
// decimal comma there must not turn "0.5" into no number. Made once, never freed.
locale_t c_locale() {
  static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

// "\\u2028"
std::string fmt_u4(char32_t c) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\\u";
  for (int shift = 12; shift >= 0; shift -= 4)
    out.push_back(kHex[(c >> shift) & 0xf]);
  return out;
}

char quote_for(std::string_view text) {
  bool single = false;
  bool dbl = false;
  for (char c : text) {
    single = single || c == '\'';
    dbl = dbl || c == '"';
  }
  return single && !dbl ? '"' : '\'';
}

}  // namespace

std::string quote_text(std::string_view text, bool escape_high) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char q = quote_for(text);
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back(q);
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (ch == q || ch == '\\') {
      out.push_back('\\');
      out.push_back(ch);
    } else if (ch == '\n') {
      out += "\\n";
    } else if (ch == '\r') {
      out += "\\r";
    } else if (ch == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7f || (c >= 0x80 && escape_high)) {
      out += "\\x";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    } else {
      out.push_back(ch);
    }
  }
  out.push_back(q);
  return out;
}

std::string remote_text(std::string_view text, bool quoted) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char q = quoted ? quote_for(text) : '\0';
  std::string out;
  out.reserve(std::min(text.size(), kRemoteTextShown) + 24);
  if (quoted) out.push_back(q);
  std::size_t shown = 0;
  std::size_t at = 0;
  const auto escape_byte = [&](unsigned char c) {
    out += "\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  };
  for (; at < text.size() && shown < kRemoteTextShown; ++shown) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) {
      ++at;
      if (quoted && (c == static_cast<unsigned char>(q) || c == '\\')) {
        out.push_back('\\');
        out.push_back(static_cast<char>(c));
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7f) {
        escape_byte(c);
      } else {
        out.push_back(static_cast<char>(c));
      }
      continue;
    }
    const auto decoded = utf8::decode_at(text, at);
    if (!decoded) {
      escape_byte(c);
      ++at;
    } else if (decoded->value < 0xa0 || decoded->value == 0x2028 || decoded->value == 0x2029) {
      // C1 controls and the separators some viewers break lines at.
      out += fmt_u4(decoded->value);
      at += decoded->length;
    } else {
      out.append(text.substr(at, decoded->length));
      at += decoded->length;
    }
  }
  if (quoted) out.push_back(q);
  if (at < text.size()) {
    // The whole length in characters, as the cut shows them: a stray byte counts as one.
    std::size_t total = shown;
    while (at < text.size()) {
      const auto decoded = utf8::decode_at(text, at);
      at += decoded ? decoded->length : 1;
      ++total;
    }
    if (quoted) out.pop_back();
    out += "…";
    if (quoted) out.push_back(q);
    out += " (" + std::to_string(total) + " chars)";
  }
  return out;
}

std::string_view trim(std::string_view text) {
  for (;;) {
    if (!text.empty() && is_blank(text.front())) {
      text.remove_prefix(1);
    } else if (const auto c = utf8::decode_at(text, 0); c && is_wide_blank(c->value)) {
      text.remove_prefix(c->length);
    } else {
      break;
    }
  }
  for (;;) {
    if (!text.empty() && is_blank(text.back())) {
      text.remove_suffix(1);
    } else if (const auto c = utf8::decode_last(text); c && is_wide_blank(c->value)) {
      text.remove_suffix(c->length);
    } else {
      break;
    }
  }
  return text;
}

std::string to_upper(std::string_view text) {
  return map_case(
      text, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; },
      ::towupper_l);
}

std::string to_lower(std::string_view text) {
  return map_case(
      text, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; },
      ::towlower_l);
}

bool is_decimal_digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<double> parse_real(std::string_view text) {
  const std::string s(trim(text));
  if (s.empty()) return std::nullopt;
  // strtod also reads hexadecimal; a decimal number never contains an x.
  if (s.find_first_of("xX") != std::string::npos) return std::nullopt;
  const char* begin = s.c_str();
  char* end = nullptr;
  const double d = ::strtod_l(begin, &end, c_locale());
  if (end != begin + s.size()) return std::nullopt;
  return d;
}

}  // namespace ondula
