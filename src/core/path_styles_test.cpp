#include "core/path_styles.h"

#include <gtest/gtest.h>

#include "core/backend.h"

namespace ondula {
namespace {

TEST(PathStyles, BuildPath) {
  struct Case {
    const char* style;
    Value did, attr, param;
    const char* path;
  };
  const Case cases[] = {
      {"circ", 5, "INTENSITY", "DIMMER", "/circ/5/level"},
      {"subStick", 7, {}, {}, "/subStick/7/level"},
      {"sub", {}, {}, {}, "/sub/level"},
      {"device", {}, "INTENSITY", "DIMMER", "/device/INTENSITY/DIMMER"},
      {"device", " 7 ", "", {}, "/device/7"},
      {"devicephase", "007", "COLOUR", "RED", "/devicephase/7/COLOUR/RED"},
      {" devicephase ", 12, "INTENSITY", "DIMMER", "/devicephase/12/INTENSITY/DIMMER"},
      {"foo", 2, "A", "B", "/foo/2/A/B"},
      {"", 2, {}, {}, "//2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(build_path(c.style, c.did, c.attr, c.param), c.path);
  EXPECT_THROW(build_path("device", "x1"), NotANumber);
}

TEST(PathStyles, CapsAndDefaults) {
  EXPECT_TRUE(style_caps("device").allow_param);
  EXPECT_TRUE(style_caps("devicephase").allow_attr);
  EXPECT_FALSE(style_caps("circ").allow_attr);
  const StyleCaps unknown = style_caps("foo");
  EXPECT_TRUE(unknown.allow_id);
  EXPECT_FALSE(unknown.allow_attr || unknown.allow_param);
  EXPECT_EQ(style_defaults(" device ").first, "INTENSITY");
  EXPECT_EQ(style_defaults("devicephase").second, "DIMMER");
  EXPECT_FALSE(style_defaults("sub").first.has_value());
  EXPECT_EQ(kStyleSegOptions[0], "devicephase");
  EXPECT_EQ(kAttrParamOptions[4].parameters[1], "FOCUS");
}

TEST(PathStyles, NextFreeDeviceIdFillsGapsAcrossStylesAndIgnoresCase) {
  Backend b;
  for (const char* path :
       {"/device/1/INTENSITY/DIMMER", "/circ/2/level", "/sub/004/level", "/device/12abc/X",
        "/device/INTENSITY/DIMMER", "//5/x", "/device/", "/device/99999999999999999999999/X"}) {
    b.add_attribute_target("DIMMER", "osc", {.path = path});
  }
  b.add_attribute_target("DIMMER", "dmx", {.ch = 3});
  b.add_attribute_target("OTHER", "osc", {.path = "/circ/3/level"});
  EXPECT_EQ(next_used_ids_for(b, "dimmer"), (std::set<long long>{1, 2, 4}));
  EXPECT_EQ(next_free_device_id(b, "dimmer"), 3);
  b.add_attribute_target("DIMMER", "osc", {.path = "/circ/3/level"});
  EXPECT_EQ(next_free_device_id(b, "DIMMER"), 5);
  EXPECT_EQ(next_free_device_id(b, "EMPTY"), 1);
}

TEST(PathStyles, SplitTargetPathReadsTheStyleLayoutOnly) {
  struct Case {
    const char* path;
    std::optional<std::vector<std::optional<std::string>>> parts;  // style, id, attribute, param
  } cases[] = {
      {"/device/12/FOCUS/PAN", {{"device", "12", "FOCUS", "PAN"}}},
      {"/circ/5", {{"circ", "5", std::nullopt, std::nullopt}}},
      {"/devicephase/INTENSITY/DIMMER", {{"devicephase", std::nullopt, "INTENSITY", "DIMMER"}}},
      {"/a/1/b/c/d", std::nullopt},
      {"/a//b", std::nullopt},
      {"a/1", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = split_target_path(c.path);
    ASSERT_EQ(got.has_value(), c.parts.has_value()) << c.path;
    if (!got) continue;
    EXPECT_EQ((std::vector<std::optional<std::string>>{got->style, got->id, got->attribute,
                                                       got->parameter}),
              *c.parts)
        << c.path;
  }
}

TEST(PathStyles, NextFreeDeviceIdCopesWithAVeryLongPath) {
  Backend b;
  b.add_attribute_target("DIMMER", "osc", {.path = "/" + std::string(1'000'000, 'x') + "/7"});
  b.add_attribute_target("DIMMER", "osc", {.path = "/circ/1"});
  EXPECT_EQ(next_used_ids_for(b, "DIMMER"), (std::set<long long>{1, 7}));
}

}  // namespace
}  // namespace ondula
