// liblo as an oracle for the decoder: what liblo serialises, we decode to the same values.
#include <gtest/gtest.h>
#include <lo/lo.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "osc/decoder.h"

namespace ondula::osc {
namespace {

std::vector<std::uint8_t> serialise(lo_message m, const char* path) {
  std::size_t size = lo_message_length(m, path);
  std::vector<std::uint8_t> out(size);
  lo_message_serialise(m, path, out.data(), &size);
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> serialise(lo_bundle b) {
  std::size_t size = lo_bundle_length(b);
  std::vector<std::uint8_t> out(size);
  lo_bundle_serialise(b, out.data(), &size);
  out.resize(size);
  return out;
}

TEST(DecoderAgainstLiblo, EveryTypeLibloWrites) {
  lo_message m = lo_message_new();
  lo_message_add_int32(m, -7);
  lo_message_add_float(m, 0.1f);
  lo_message_add_string(m, "linear");
  const std::uint8_t blob_bytes[] = {0, 1, 2, 3, 4};
  lo_blob blob = lo_blob_new(sizeof blob_bytes, blob_bytes);
  lo_message_add_blob(m, blob);
  lo_message_add_int64(m, -5000000000LL);
  lo_message_add_double(m, 1e-300);
  lo_message_add_timetag(m, lo_timetag{3900000000u, 12345u});
  lo_message_add_symbol(m, "sym");
  lo_message_add_char(m, 'Z');
  std::uint8_t midi[4] = {1, 0x90, 60, 100};
  lo_message_add_midi(m, midi);
  lo_message_add_true(m);
  lo_message_add_false(m);
  lo_message_add_nil(m);
  lo_message_add_infinitum(m);

  const auto r = decode_packet(serialise(m, "/ondula/attr/DIMMER#2/x"));
  lo_message_free(m);
  lo_blob_free(blob);

  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].address, "/ondula/attr/DIMMER#2/x");
  const std::vector<DecodedArg> expected = {std::int32_t{-7},
                                            0.1f,
                                            std::string("linear"),
                                            Blob{{0, 1, 2, 3, 4}},
                                            std::int64_t{-5000000000LL},
                                            1e-300,
                                            TimeTag{3900000000u, 12345u},
                                            std::string("sym"),
                                            Char{'Z'},
                                            Midi{{1, 0x90, 60, 100}},
                                            true,
                                            false,
                                            Nil{},
                                            Infinitum{}};
  EXPECT_EQ(r.messages[0].args, expected);
}

TEST(DecoderAgainstLiblo, NestedBundlesInOrder) {
  lo_message a = lo_message_new();
  lo_message_add_float(a, 2.5f);
  lo_message b = lo_message_new();
  lo_message c = lo_message_new();
  lo_message_add_string(c, "x");

  lo_bundle inner = lo_bundle_new(LO_TT_IMMEDIATE);
  lo_bundle_add_message(inner, "/b", b);
  lo_bundle outer = lo_bundle_new(lo_timetag{3900000000u, 0u});
  lo_bundle_add_message(outer, "/a", a);
  lo_bundle_add_bundle(outer, inner);
  lo_bundle_add_message(outer, "/c", c);

  const auto r = decode_packet(serialise(outer));
  lo_bundle_free_recursive(outer);

  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0].address, "/a");
  EXPECT_EQ(r.messages[0].args, std::vector<DecodedArg>{2.5f});
  EXPECT_EQ(r.messages[1].address, "/b");
  EXPECT_TRUE(r.messages[1].args.empty());
  EXPECT_EQ(r.messages[2].address, "/c");
  EXPECT_EQ(r.messages[2].args, std::vector<DecodedArg>{std::string("x")});
}

}  // namespace
}  // namespace ondula::osc
