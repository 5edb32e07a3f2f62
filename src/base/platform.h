#pragma once

#include <string_view>

namespace ondula {

// The desktop platform the program behaves as. Injected where behaviour differs (start-up, log
// directory, version label, visualizer bridge) so the macOS and Windows paths run in tests here.
enum class Platform { macos, windows, linux };

constexpr Platform build_platform() {
#if defined(__APPLE__)
  return Platform::macos;
#elif defined(_WIN32)
  return Platform::windows;
#else
  return Platform::linux;
#endif
}

constexpr std::string_view platform_name(Platform p) {
  switch (p) {
    case Platform::macos:
      return "macos";
    case Platform::windows:
      return "windows";
    case Platform::linux:
      return "linux";
  }
  return "linux";
}

}  // namespace ondula
