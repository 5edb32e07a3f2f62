#include "console.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "base/fd_write.h"

namespace ondula {
namespace {

// Guards the write to fd 1 and the tap list. A leaf lock: nothing else is locked while held,
// and taps must not print.
std::mutex& console_mutex() {
  static std::mutex m;
  return m;
}

std::vector<ConsoleTap*>& taps() {
  static std::vector<ConsoleTap*> list;
  return list;
}

}  // namespace

void console_line(std::string_view line) {
  std::string buffer;
  buffer.reserve(line.size() + 1);
  buffer.append(line);
  buffer.push_back('\n');
  std::lock_guard lock(console_mutex());
  write_all(STDOUT_FILENO, buffer.data(), buffer.size());
  for (ConsoleTap* tap : taps())
    tap->observer_(line);
}

void console_lines(const std::vector<std::string>& lines) {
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
  write_all(STDOUT_FILENO, buffer.data(), buffer.size());
  for (ConsoleTap* tap : taps()) {
    for (const auto& line : lines)
      tap->observer_(line);
  }
}

ConsoleTap::ConsoleTap(std::function<void(std::string_view)> observer)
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
