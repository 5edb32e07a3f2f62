#pragma once

#include <optional>
#include <string>

namespace ondula {

// The value of an environment variable, nullopt when it is not set.
std::optional<std::string> get_env(const char* name);

// The value of an environment variable, `fallback` when it is not set.
std::string get_env_or(const char* name, const std::string& fallback);

// Sets `name` to `value` only when it is not set yet (an empty value counts as set).
void set_env_default(const char* name, const char* value);

}  // namespace ondula
