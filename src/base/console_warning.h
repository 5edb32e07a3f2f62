#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace ondula {

// The last warning or error among the console lines (a line whose text holds "WARN" or
// "ERROR"), when it was printed on the steady clock, and how many there were: the window's
// status strip shows it for a while. `count` 0: none yet. Any thread.
struct ConsoleWarning {
  std::string line;
  std::chrono::steady_clock::time_point at{};
  std::uint64_t count = 0;
};
ConsoleWarning last_console_warning();

}  // namespace ondula
