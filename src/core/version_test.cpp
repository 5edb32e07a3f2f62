#include "core/version.h"

#include <gtest/gtest.h>

#include <map>

namespace ondula {
namespace {

EnvLookup fake_env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

std::string label(const std::optional<VersionRecord>& builtin, Platform p,
                  std::map<std::string, std::string> env = {}) {
  return format_version_label(resolve_version(builtin, p, fake_env(std::move(env))));
}

TEST(VersionLabel, WithoutRecordUsesEnvironmentThenPlatform) {
  EXPECT_EQ(label(std::nullopt, Platform::linux), "v0.0.0.dev \u00b7 linux");
  EXPECT_EQ(label(std::nullopt, Platform::macos), "v0.0.0.dev \u00b7 macOS");
  EXPECT_EQ(label(std::nullopt, Platform::windows), "v0.0.0.dev \u00b7 Windows");
  EXPECT_EQ(
      label(std::nullopt, Platform::linux, {{"ONDULA_VERSION", "v2.0"}, {"ONDULA_FLAVOR", "beta"}}),
      "v2.0 \u00b7 beta");
  EXPECT_EQ(label(std::nullopt, Platform::linux, {{"ONDULA_VERSION", "2.0"}}), "v2.0 \u00b7 linux");
  // Empty variables count as unset.
  EXPECT_EQ(label(std::nullopt, Platform::macos, {{"ONDULA_VERSION", ""}, {"ONDULA_FLAVOR", ""}}),
            "v0.0.0.dev \u00b7 macOS");
}

TEST(VersionLabel, RecordWinsOverEnvironmentAndEmptyFieldsCountAsMissing) {
  const std::map<std::string, std::string> env{{"ONDULA_VERSION", "v9"}, {"ONDULA_FLAVOR", "x"}};
  EXPECT_EQ(label(VersionRecord{"0.1.90", "macOS"}, Platform::linux, env), "v0.1.90 \u00b7 macOS");
  EXPECT_EQ(label(VersionRecord{"", ""}, Platform::linux, env), "v9 \u00b7 x");
  EXPECT_EQ(label(VersionRecord{"", ""}, Platform::linux), "v0.0.0.dev \u00b7 linux");
  EXPECT_EQ(label(VersionRecord{"0.1.90", ""}, Platform::windows), "v0.1.90 \u00b7 Windows");
}

TEST(VersionLabel, BuiltInRecordCarriesTheProjectVersionAndBuildFlavour) {
  const auto record = builtin_version_record();
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->version, "0.1.90");
  const std::string expected_flavor = build_platform() == Platform::macos     ? "macOS"
                                      : build_platform() == Platform::windows ? "Windows"
                                                                              : "";
  EXPECT_EQ(record->flavor, expected_flavor);
  EXPECT_TRUE(version_label().starts_with("v0.1.90 \u00b7 "));
}

}  // namespace
}  // namespace ondula
