#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ondula {

// What a console line is to the log file. Per-message lines (one per OSC message sent or
// received, and every line one incoming datagram causes: its routes' lines and its warnings) are
// the volume of a long show, and what a flooding sender controls: the log file stops taking them
// at its cap. Every other line (start, stop, the once-a-second counts of drops and refusals, the
// output's own warnings) always goes in.
enum class LineKind { always, per_message };

// While alive, every line this thread prints counts as per_message, whatever its caller says: the
// handling of one datagram, down to the lines of the code it calls (the effect library's), is
// what its sender controls. Scopes nest.
class PerMessageScope {
 public:
  PerMessageScope();
  ~PerMessageScope();
  PerMessageScope(const PerMessageScope&) = delete;
  PerMessageScope& operator=(const PerMessageScope&) = delete;

  // Whether this thread is inside one.
  static bool active();
};

// Writes `line` plus a newline in one write, so lines from different threads never interleave.
// Failures to write are ignored: printing must never stop the caller.
void console_line(std::string_view line, LineKind kind = LineKind::always);

// Writes several whole lines with one write: a burst such as one publishing tick's lines costs one
// system call, and no other line lands between them.
void console_lines(const std::vector<std::string>& lines, LineKind kind = LineKind::always);

// The same for lines already laid out: `text` is whole lines, each ending in a newline. The hot
// path of the publishing tick builds its lines in one reused buffer and hands it over here.
void console_block(std::string_view text, LineKind kind = LineKind::always);

// Where console lines go instead of standard output once the log capture is installed: straight to
// the console and the log file, without a detour through the capture's pipe.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  // `text` is whole lines, each ending in a newline. Must not print.
  virtual void write_lines(std::string_view text, LineKind kind) = 0;
};
// Installs `sink` for the rest of the process (it must live that long); nullptr goes back to
// standard output.
void install_console_sink(ConsoleSink* sink);

// Sees every console line while alive, on the thread that printed it. Tests use it to assert on
// the exact lines; the line still goes to stdout. Several taps may be active at once.
class ConsoleTap {
 public:
  explicit ConsoleTap(std::function<void(std::string_view)> observer);
  // Also sees the kind each line was written as.
  explicit ConsoleTap(std::function<void(std::string_view, LineKind)> observer);
  ~ConsoleTap();
  ConsoleTap(const ConsoleTap&) = delete;
  ConsoleTap& operator=(const ConsoleTap&) = delete;

 private:
  friend void console_line(std::string_view line, LineKind kind);
  friend void console_lines(const std::vector<std::string>& lines, LineKind kind);
  friend void console_block(std::string_view text, LineKind kind);
  std::function<void(std::string_view, LineKind)> observer_;
};

}  // namespace ondula
