#include "core/route_value.h"

#include <gtest/gtest.h>

namespace ondula {
namespace {

TEST(RouteValue, AddressesNameTheirRows) {
  struct Case {
    std::string_view address;
    std::string_view key_or_address;  // empty: no row
    std::string_view reference;
  };
  const Case cases[] = {
      {"/ondula/master/speed", "/ondula/master/speed", ""},
      {"/ondula/attr/DIMMER/amp", "amp", "DIMMER"},
      {"/ondula/attr/DIMMER/12/env_rise", "env_rise", "DIMMER#12"},
      {"/ondula/attr/DIMMER/0/amp", "", ""},  // places count from 1
      {"/ondula/attr/DIMMER/x/amp", "", ""},  // no place
      {"/ondula/attr/DIMMER/nope", "", ""},   // no such key
      {"/ondula/attr//amp", "", ""},          // no group
      {"/ondula/rig", "", ""},                // an event, no row
      {"/ondula/attr/DIMMER/1234567890/amp", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    const auto ref = route_of(c.address);
    if (c.key_or_address.empty()) {
      EXPECT_FALSE(ref);
      continue;
    }
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->is_group_key() ? ref->row->key : ref->row->address, c.key_or_address);
    EXPECT_EQ(ref->reference(), c.reference);
  }
}

TEST(RouteValue, ValuesTakeTheirRoutesType) {
  const ParamRow& speed = *find_global_param("/ondula/master/speed");
  const ParamRow& link = *find_global_param("/ondula/link");
  const ParamRow& peers = *find_global_param("/ondula/link/peers");
  const ParamRow& target = *find_global_param("/ondula/out/target");
  const ParamRow& wave = *find_group_param("wave");
  using Args = std::vector<osc::DecodedArg>;
  EXPECT_EQ(route_arguments(speed, Value(0.5)), Args{0.5f});
  EXPECT_EQ(route_arguments(speed, Value(std::int64_t{2})), Args{2.0f});
  EXPECT_EQ(route_arguments(link, Value(1.0)), Args{true});
  EXPECT_EQ(route_arguments(peers, Value(2.6)), Args{std::int32_t{3}});
  EXPECT_EQ(route_arguments(peers, Value(1e12)), Args{std::int32_t{2147483647}});
  EXPECT_EQ(route_arguments(target, Value("10.0.0.5:7000")),
            (Args{std::string("10.0.0.5"), std::int32_t{7000}}));
  EXPECT_EQ(route_arguments(wave, Value("linear")), Args{std::string("linear")});
  // Nothing to tell: no value, a command, no number where one is wanted, no float32 form.
  EXPECT_FALSE(route_arguments(speed, Value()));
  EXPECT_FALSE(route_arguments(*find_global_param("/ondula/tap"), Value(1.0)));
  EXPECT_FALSE(route_arguments(speed, Value("fast")));
  EXPECT_FALSE(route_arguments(speed, Value(1e300)));
  EXPECT_FALSE(route_arguments(target, Value("no port")));
}

}  // namespace
}  // namespace ondula
