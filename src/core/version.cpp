#include "core/version.h"

#include "base/env.h"

namespace ondula {
namespace {

std::string pick(const std::optional<VersionRecord>& builtin, std::string VersionRecord::*field,
                 const EnvLookup& env, const char* variable, const std::string& fallback) {
  if (builtin && !((*builtin).*field).empty()) return (*builtin).*field;
  if (env) {
    if (auto v = env(variable); v && !v->empty()) return *v;
  }
  return fallback;
}

std::string platform_flavor(Platform platform) {
  switch (platform) {
    case Platform::macos:
      return "macOS";
    case Platform::windows:
      return "Windows";
    case Platform::linux:
      break;
  }
  return std::string(platform_name(platform));
}

}  // namespace

VersionInfo resolve_version(const std::optional<VersionRecord>& builtin, Platform platform,
                            const EnvLookup& env) {
  return {pick(builtin, &VersionRecord::version, env, "ONDULA_VERSION", "0.0.0.dev"),
          pick(builtin, &VersionRecord::flavor, env, "ONDULA_FLAVOR", platform_flavor(platform))};
}

std::string format_version_label(const VersionInfo& info) {
  std::string label = info.VERSION.starts_with('v') ? info.VERSION : "v" + info.VERSION;
  return label + " \u00b7 " + info.FLAVOR;
}

const VersionInfo& version_info() {
  static const VersionInfo info =
      resolve_version(builtin_version_record(), build_platform(), &get_env);
  return info;
}

std::string version_label() {
  return format_version_label(version_info());
}

}  // namespace ondula
