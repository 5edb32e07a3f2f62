#include "osc/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace ondula::osc {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes encode(std::string_view address, std::vector<double> args) {
  Bytes out;
  EXPECT_TRUE(encode_message(address, args, out));
  EXPECT_EQ(out.size(), encoded_size(address.size(), args.size()));
  return out;
}

TEST(Encoder, OneFloatArgument) {
  const Bytes expected = {
      '/',  'c',  'i',  'r',  'c', '/', '5', '/',  // address, 13 characters ...
      'l',  'e',  'v',  'e',  'l', 0,   0,   0,    // ... NUL-terminated, padded to 16
      ',',  'f',  0,    0,                         // type tags ",f", padded to 4
      0x43, 0x00, 0x00, 0x00,                      // 128.0 as big-endian float32
  };
  EXPECT_EQ(encode("/circ/5/level", {128.0}), expected);
}

TEST(Encoder, TextArgumentsArePaddedEachToFour) {
  const Bytes expected = {
      '/', 'l', 'i', 's', 't', 0,   0, 0,  // "/list" + 3 NULs
      ',', 's', 's', 0,                    // ",ss" + 1 NUL
      'W', 'a', 's', 'h', 0,   0,   0, 0,  // "Wash": 4 characters, 4 NULs
      'D', 'i', 'm', ' ', 'c', 'h', 0, 0,  // "Dim ch" + 2 NULs
  };
  Bytes out;
  const std::vector<std::string> texts = {"Wash", "Dim ch"};
  encode_text_message("/list", texts, out);
  EXPECT_EQ(out, expected);
}

TEST(Encoder, PingWithEpochTime) {
  const Bytes expected = {
      '/',  'p',  'i',  'n',  'g', 0, 0, 0,  // "/ping" + 3 NULs
      ',',  'f',  0,    0,                   // ",f"
      0x4e, 0xca, 0xa7, 0xe2,                // 1700000000.0 (float32 resolution: 128 s)
  };
  EXPECT_EQ(encode("/ping", {1700000000.0}), expected);
  // Seconds later the float is the same: the epoch time loses its low bits.
  EXPECT_EQ(encode("/ping", {1700000050.0}), expected);
}

TEST(Encoder, NoArguments) {
  const Bytes expected = {
      '/', 'a', 0, 0,  // "/a" + 2 NULs
      ',', 0,   0, 0,  // "," alone, padded
  };
  EXPECT_EQ(encode("/a", {}), expected);
}

TEST(Encoder, AddressOfFourCharactersGetsFourNuls) {
  const Bytes expected = {
      '/',  'a',  'b',  'c',  0, 0, 0, 0,  // a 4-character address still needs its NUL
      ',',  'f',  'f',  0,                 // ",ff" + 1 NUL
      0x3e, 0x80, 0x00, 0x00,              // 0.25
      0x3f, 0x80, 0x00, 0x00,              // 1.0
  };
  EXPECT_EQ(encode("/abc", {0.25, 1.0}), expected);
}

TEST(Encoder, ThreeArgumentsFillTheTagWord) {
  const Bytes expected = {
      '/',  'x',  0,    0,     // "/x"
      ',',  'f',  'f',  'f',   // ",fff" ...
      0,    0,    0,    0,     // ... and its NUL in a word of its own
      0x3d, 0xcc, 0xcc, 0xcd,  // 0.1 rounded to float32
      0x80, 0x00, 0x00, 0x00,  // -0.0 keeps its sign
      0x7f, 0x7f, 0xff, 0xff,  // the largest float
  };
  EXPECT_EQ(encode("/x", {0.1, -0.0, 3.4028235e38}), expected);
}

TEST(Encoder, AppendsToWhatIsThere) {
  Bytes out = {1, 2, 3, 4};
  ASSERT_TRUE(encode_message("/a", std::vector<double>{0.5}, out));
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, '/', 'a', 0, 0, ',', 'f', 0, 0, 0x3f, 0, 0, 0}));
}

TEST(Encoder, ValuesBeyondTheFloatRangeCannotBeEncoded) {
  const double max_float = std::numeric_limits<float>::max();
  EXPECT_TRUE(fits_float32(max_float));
  EXPECT_TRUE(fits_float32(-max_float));
  EXPECT_TRUE(fits_float32(std::nextafter(max_float, 1e300)));  // still rounds to FLT_MAX
  EXPECT_FALSE(fits_float32(1e39));
  EXPECT_FALSE(fits_float32(-1e300));
  EXPECT_FALSE(fits_float32(std::ldexp(1.0, 128) - std::ldexp(1.0, 103)));  // the tie rounds up
  Bytes out = {9};
  EXPECT_FALSE(encode_message("/a", std::vector<double>{0.5, 1e39}, out));
  EXPECT_EQ(out, Bytes{9});
}

}  // namespace
}  // namespace ondula::osc

namespace ondula::osc {
namespace {

Bytes encode_wire(std::string_view address, std::vector<WireArg> args) {
  Bytes out;
  EXPECT_TRUE(encode_message(address, args, out));
  EXPECT_EQ(out.size(), encoded_size(address.size(), args));
  return out;
}

TEST(Encoder, Int32Argument) {
  const Bytes expected = {
      '/', 'd', 'm', 'x', '/', '1', 0, 0,  // "/dmx/1" + 2 NULs
      ',', 'i', 0,   0,                    // ",i"
      0,   0,   0,   200,                  // 200 as big-endian int32
  };
  EXPECT_EQ(encode_wire("/dmx/1", {WireArg::integer(200)}), expected);
  Bytes negative;
  ASSERT_TRUE(encode_message("/n", std::vector{WireArg::integer(-2)}, negative));
  EXPECT_EQ(Bytes(negative.end() - 4, negative.end()), (Bytes{0xff, 0xff, 0xff, 0xfe}));
}

TEST(Encoder, BlobArgumentIsCountedAndPadded) {
  const Bytes five = {1, 2, 3, 4, 5};
  const Bytes expected = {
      '/', 'u', 0, 0,  // "/u" + 2 NULs
      ',', 'b', 0, 0,  // ",b"
      0,   0,   0, 5,  // 5 bytes follow
      1,   2,   3, 4,  // the bytes ...
      5,   0,   0, 0,  // ... padded with NULs to a multiple of 4
  };
  EXPECT_EQ(encode_wire("/u", {WireArg::bytes(five)}), expected);
  // An empty blob is its count alone; a blob of 4 needs no padding.
  EXPECT_EQ(encode_wire("/u", {WireArg::bytes({})}).size(), 12u);
  EXPECT_EQ(encode_wire("/u", {WireArg::bytes(Bytes{9, 9, 9, 9})}).size(), 16u);
}

TEST(Encoder, MixedTagsInOrder) {
  const Bytes two = {7, 8};
  const Bytes out =
      encode_wire("/m", {WireArg::real(0.5), WireArg::integer(3), WireArg::bytes(two)});
  const Bytes expected = {
      '/',  'm', 0,   0,                // "/m"
      ',',  'f', 'i', 'b', 0, 0, 0, 0,  // ",fib" + 4 NULs
      0x3f, 0,   0,   0,                // 0.5
      0,    0,   0,   3,                // 3
      0,    0,   0,   2,   7, 8, 0, 0,  // blob of 2
  };
  EXPECT_EQ(out, expected);
}

TEST(Encoder, WireArgumentsWithoutAFormAreRefused) {
  Bytes out = {42};
  EXPECT_FALSE(encode_message("/x", std::vector{WireArg::real(1e39)}, out));
  EXPECT_FALSE(encode_message("/x", std::vector{WireArg{'i', 3e9, {}}}, out));
  EXPECT_FALSE(encode_message("/x", std::vector{WireArg{'s', 0.0, {}}}, out));
  EXPECT_EQ(out, Bytes{42});
  EXPECT_FALSE(append_bundle_element("/x", std::vector{WireArg::real(1e39)}, out));
  EXPECT_EQ(out, Bytes{42});
}

}  // namespace
}  // namespace ondula::osc
