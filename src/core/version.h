#pragma once

#include <functional>
#include <optional>
#include <string>

#include "base/platform.h"

namespace ondula {

// The record the build writes into the program (generated from the CMake project version and the
// target platform's flavour; the flavour is empty on Linux).
struct VersionRecord {
  std::string version;
  std::string flavor;
};
std::optional<VersionRecord> builtin_version_record();

struct VersionInfo {
  std::string VERSION;
  std::string FLAVOR;
};

using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// Each value: the built-in one when present and not empty; else the environment variable
// (ONDULA_VERSION, ONDULA_FLAVOR) when set and not empty; else "0.0.0.dev" and the platform's
// flavour ("macOS", "Windows", otherwise its short identifier such as "linux").
VersionInfo resolve_version(const std::optional<VersionRecord>& builtin, Platform platform,
                            const EnvLookup& env);

// "v" + version (no second "v") + " · " + flavour.
std::string format_version_label(const VersionInfo& info);

// The program's values, resolved once on first use from the built-in record, the process
// environment and the build platform.
const VersionInfo& version_info();
std::string version_label();

}  // namespace ondula
