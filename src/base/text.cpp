#include "base/text.h"

#include <locale.h>

#include <cstdlib>

namespace ondula {
namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Numbers read the same whatever the C locale says: Qt sets it from the environment, and a
// decimal comma there must not turn "0.5" into no number. Made once, never freed.
locale_t c_locale() {
  static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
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

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return text;
}

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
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
