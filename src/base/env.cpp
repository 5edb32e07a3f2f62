#include "base/env.h"

#include <cstdlib>

namespace ondula {

std::optional<std::string> get_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

std::string get_env_or(const char* name, const std::string& fallback) {
  return get_env(name).value_or(fallback);
}

void set_env_default(const char* name, const char* value) {
  ::setenv(name, value, /*overwrite=*/0);
}

}  // namespace ondula
