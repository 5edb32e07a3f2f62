#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "base/console_warning.h"
#include "base/fd_write.h"

namespace ondula {
namespace {

// Guards the write of each call and the tap list, so that lines reach the console and the taps
// in the same order. Taken before the sink's own locks; taps and sinks must not print.
std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

std::vector<ConsoleTap*>& taps() {
  static std::vector<ConsoleTap*> list;
  return list;
}

std::atomic<ConsoleSink*> g_sink{nullptr};

// How many PerMessageScopes this thread is inside.
thread_local int t_per_message_scopes = 0;

LineKind effective(LineKind kind) {
  return t_per_message_scopes > 0 ? LineKind::per_message : kind;
}

// The last warning line. A leaf: taken under console_mutex() by the printers, and alone by
// readers, for the time of a string copy.
std::mutex& warning_mutex() {
  static std::mutex m;
  return m;
}
ConsoleWarning& last_warning() {
  static ConsoleWarning warning;
  return warning;
}

bool is_warning(std::string_view line) {
  return line.find("WARN") != std::string_view::npos ||
         line.find("ERROR") != std::string_view::npos;
}

void note_if_warning(std::string_view line) {
  if (!is_warning(line)) return;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(warning_mutex());
  ConsoleWarning& last = last_warning();
  last.line.assign(line);
  last.at = now;
  ++last.count;
}

// Under console_mutex().
void write_locked(std::string_view text, LineKind kind) {
  if (ConsoleSink* sink = g_sink.load()) {
    sink->write_lines(text, kind);
  } else {
    write_all(STDOUT_FILENO, text.data(), text.size());
  }
}

}  // namespace

void install_console_sink(ConsoleSink* sink) {
  std::lock_guard lock(console_mutex());
  g_sink.store(sink);
}

PerMessageScope::PerMessageScope() {
  ++t_per_message_scopes;
}

PerMessageScope::~PerMessageScope() {
  --t_per_message_scopes;
}

bool PerMessageScope::active() {
  return t_per_message_scopes > 0;
}

void console_line(std::string_view line, LineKind kind) {
  kind = effective(kind);
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::lock_guard lock(console_mutex());
  write_locked(buffer, kind);
  note_if_warning(line);
  for (ConsoleTap* tap : taps())
    tap->observer_(line, kind);
}

ConsoleWarning last_console_warning() {
  std::lock_guard lock(warning_mutex());
  return last_warning();
}

void console_lines(const std::vector<std::string>& lines, LineKind kind) {
  if (lines.empty()) return;
  kind = effective(kind);
  std::size_t total = 0;
  for (const auto& line : lines)
    total += line.size() + 1;
  std::string buffer;
  buffer.reserve(total);
  for (const auto& line : lines) {
    buffer.append(line);
    buffer.push_back('\n');
  }
  std::lock_guard lock(console_mutex());
  write_locked(buffer, kind);
  for (const auto& line : lines)
    note_if_warning(line);
  for (ConsoleTap* tap : taps()) {
    for (const auto& line : lines)
      tap->observer_(line, kind);
  }
}

void console_block(std::string_view text, LineKind kind) {
  if (text.empty()) return;
  kind = effective(kind);
  std::lock_guard lock(console_mutex());
  write_locked(text, kind);
  if (taps().empty()) return;
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = text.find('\n', begin);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(begin, end - begin);
    for (ConsoleTap* tap : taps())
      tap->observer_(line, kind);
    begin = end + 1;
  }
}

ConsoleTap::ConsoleTap(std::function<void(std::string_view)> observer)
    : ConsoleTap(
          [observer = std::move(observer)](std::string_view line, LineKind) { observer(line); }) {}

ConsoleTap::ConsoleTap(std::function<void(std::string_view, LineKind)> observer)
    : observer_(std::move(observer)) {
  std::lock_guard lock(console_mutex());
  taps().push_back(this);
}

ConsoleTap::~ConsoleTap() {
  std::lock_guard lock(console_mutex());
  auto& list = taps();
  list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

}  // namespace ondula
