#include "osc/typed_message.h"

#include <gtest/gtest.h>

namespace ondula::osc {
namespace {

// What goes out reads back the same through the decoder every received message passes.
TEST(TypedMessage, EveryTypeReadsBackThroughTheDecoder) {
  const std::vector<DecodedArg> args = {std::int32_t{-7},
                                        2.5f,
                                        std::string("abc"),
                                        std::string("abcd"),
                                        true,
                                        false,
                                        std::int64_t{1} << 40,
                                        0.125,
                                        Nil{},
                                        Infinitum{},
                                        Blob{{1, 2, 3, 4, 5}}};
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(encode_typed_message("/ondula/attr/DIMMER/2/amp", args, out));
  EXPECT_EQ(out.size() % 4, 0u);
  const DecodeResult r = decode_packet(out);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].address, "/ondula/attr/DIMMER/2/amp");
  EXPECT_EQ(r.messages[0].args, args);
}

TEST(TypedMessage, TypesItCannotWriteLeaveTheBufferAlone) {
  std::vector<std::uint8_t> out = {9};
  const std::vector<DecodedArg> args = {1.0f, TimeTag{1, 2}};
  EXPECT_FALSE(encode_typed_message("/x", args, out));
  EXPECT_EQ(out, std::vector<std::uint8_t>{9});
}

}  // namespace
}  // namespace ondula::osc
