#include "app/display.h"

#include <dlfcn.h>

#include <string>

#include "base/env.h"

namespace ondula {
namespace {

bool set_and_not_empty(const char* name) {
  const auto value = get_env(name);
  return value && !value->empty();
}

}  // namespace

bool x_display_answers(const std::string& display) {
  // Loaded at run time: the program does not link libxcb, Qt's xcb platform plugin does.
  void* xcb = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
  if (xcb == nullptr) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(::dlsym(xcb, "xcb_connect"));
  const auto has_error = reinterpret_cast<HasError>(::dlsym(xcb, "xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(::dlsym(xcb, "xcb_disconnect"));
  bool answers = false;
  if (connect != nullptr && has_error != nullptr && disconnect != nullptr) {
    // xcb_connect always returns a connection object, in an error state when it failed.
    void* connection = connect(display.c_str(), nullptr);
    answers = has_error(connection) == 0;
    disconnect(connection);
  }
  ::dlclose(xcb);
  return answers;
}

std::optional<std::string> no_display_reason(Platform platform, const XDisplayProbe& x_answers) {
  if (platform != Platform::linux) return std::nullopt;
  // QT_QPA_PLATFORM names a platform, or several separated by ';', each with optional ":args".
  const std::string requested = get_env("QT_QPA_PLATFORM").value_or("");
  const std::string first = requested.substr(0, requested.find_first_of(";:"));
  const bool x_requested = first == "xcb";
  if (!x_requested) {
    if (!first.empty() || set_and_not_empty("WAYLAND_DISPLAY")) return std::nullopt;
  }
  if (!set_and_not_empty("DISPLAY")) {
    return std::string(x_requested
                           ? "No display available (QT_QPA_PLATFORM is xcb and DISPLAY is unset)"
                           : "No display available (DISPLAY and WAYLAND_DISPLAY are unset)");
  }
  const std::string display = *get_env("DISPLAY");
  if (x_answers(display)) return std::nullopt;
  return "Cannot open the display " + display;
}

}  // namespace ondula
