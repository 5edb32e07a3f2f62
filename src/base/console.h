#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ondula {

// Writes `line` plus a newline to standard output in one write, so lines from different threads
// never interleave. Failures to write are ignored: printing must never stop the caller.
void console_line(std::string_view line);

// Writes several whole lines with one write: a burst such as one publishing tick's lines costs one
// system call, and no other line lands between them.
void console_lines(const std::vector<std::string>& lines);

// Sees every console line while alive, on the thread that printed it. Tests use it to assert on
// the exact lines; the line still goes to stdout. Several taps may be active at once.
class ConsoleTap {
 public:
  explicit ConsoleTap(std::function<void(std::string_view)> observer);
  ~ConsoleTap();
  ConsoleTap(const ConsoleTap&) = delete;
  ConsoleTap& operator=(const ConsoleTap&) = delete;

 private:
  friend void console_line(std::string_view line);
  friend void console_lines(const std::vector<std::string>& lines);
  std::function<void(std::string_view)> observer_;
};

}  // namespace ondula
