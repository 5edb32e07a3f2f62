/*
 * Tests decode_packet by feeding it hand-built datagrams and comparing the decoded addresses and
 * arguments, or the exact error text, against what is expected. The helpers bytes and decode turn
 * string literals into byte spans; the literals keep their embedded NULs through the sv and s
 * suffixes. element and bundle wrap messages such as kMsgA and kMsgB into bundles. One test
 * decodes what encode_message wrote, so encoder and decoder are checked against each other. Error
 * strings are compared verbatim, so rewording a decoder message means changing the matching case
 * here.
 */
#include "osc/decoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "osc/encoder.h"

namespace ondula::osc {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// The copy b is destroyed when this returns, which is fine because DecodeResult holds its own
// strings and vectors, so nothing in it points into b.
DecodeResult decode(std::string_view s) {
  const auto b = bytes(s);
  return decode_packet(b);
}

// A bundle element: big-endian size, then the element.
std::string element(std::string_view e) {
  // Only the two low bytes of the big-endian size are filled, so this helper suits only elements
  // under 65536 bytes; a 12-byte element gets the size bytes 0, 0, 0, 12.
  std::string out(4, '\0');
  out[2] = static_cast<char>(e.size() >> 8);
  out[3] = static_cast<char>(e.size() & 0xff);
  return out + std::string(e);
}

std::string bundle(const std::vector<std::string>& elements) {
  // The sv literal keeps the embedded NULs, which a plain char pointer would stop at. The header
  // is 16 bytes: 8 for the tag with its NUL, then 8 for the time tag.
  std::string out(
      "#bundle\0"           // bundle tag
      "\0\0\0\0\0\0\0\1"sv  // time tag "immediately"
  );
  for (const auto& e : elements)
    out += element(e);
  return out;
}

// kMsgA is 12 bytes: the address word, the type tag word and one int32. kMsgB is 8 bytes, with a
// type tag string holding only the comma.
const std::string kMsgA(
    "/a\0\0"    // address
    ",i\0\0"    // one int32
    "\0\0\0\1"  // 1
    ""sv);
const std::string kMsgB(
    "/b\0\0"  // address
    ",\0\0\0"sv);

TEST(Decoder, EveryArgumentType) {
  // The 11-character address plus its NUL fills exactly 12 bytes, so it needs no more padding. The
  // comma and 15 tags make 16 characters, so the terminating NUL starts a fifth word, hence 4
  // NULs.
  const auto r = decode(
      "/ondula/all\0"               // address, 11 chars + 1 NUL
      ",ifsbhdtcrmTFNIS\0\0\0\0"    // 16 tags + 4 NULs
      "\xff\xff\xff\xfe"            // i -2
      "\x40\x20\x00\x00"            // f 2.5
      "hi\0\0"                      // s "hi"
      "\0\0\0\3\x01\x02\x03\0"      // b size 3, bytes, 1 padding
      "\x80\0\0\0\0\0\0\0"          // h -2^63
      "\x3f\xd0\0\0\0\0\0\0"        // d 0.25
      "\xe8\x75\x47\x00\x80\0\0\0"  // t seconds 3900000000, fraction 2^31
      "\0\0\0\x41"                  // c 'A'
      "\xff\x00\x00\xff"            // r opaque red
      "\x00\x90\x3c\x64"            // m port 0, note on, 60, 100
      "sym\0"sv);                   // S "sym"; T F N I carry no data
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].address, "/ondula/all");
  // The expected order follows the tag string. T and F become bools without consuming bytes, so
  // the S string's data comes right after the Midi bytes.
  const std::vector<DecodedArg> expected = {std::int32_t{-2},
                                            2.5f,
                                            std::string("hi"),
                                            Blob{{1, 2, 3}},
                                            std::int64_t{INT64_MIN},
                                            0.25,
                                            TimeTag{3900000000u, 0x80000000u},
                                            Char{'A'},
                                            Rgba{0xff0000ffu},
                                            Midi{{0x00, 0x90, 0x3c, 0x64}},
                                            true,
                                            false,
                                            Nil{},
                                            Infinitum{},
                                            std::string("sym")};
  EXPECT_EQ(r.messages[0].args, expected);
}

TEST(Decoder, MissingOrEmptyTypeTagsMeanNoArguments) {
  // The 13-character address is padded with 3 NULs to 16 bytes. The first packet ends there, and
  // the second adds a word holding only the comma; both must give zero arguments.
  for (std::string_view packet : {"/ondula/start\0\0\0"sv,            // no type tags
                                  "/ondula/start\0\0\0,\0\0\0"sv}) {  // empty type tags
    const auto r = decode(packet);
    ASSERT_TRUE(r.ok()) << r.error;
    ASSERT_EQ(r.messages.size(), 1u);
    EXPECT_EQ(r.messages[0].address, "/ondula/start");
    EXPECT_TRUE(r.messages[0].args.empty());
  }
}

TEST(Decoder, ReadsWhatOurEncoderWrites) {
  std::vector<std::uint8_t> packet;
  // All four values have float32 forms, so encode_message succeeds. 1e-40 lies below the normal
  // float range. They come back as floats because this overload tags every argument 'f'.
  const double args[] = {2.5, -0.0, INFINITY, 1e-40};
  ASSERT_TRUE(encode_message("/devicephase/12/INTENSITY/DIMMER", args, packet));
  const auto r = decode_packet(packet);
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 1u);
  EXPECT_EQ(r.messages[0].address, "/devicephase/12/INTENSITY/DIMMER");
  EXPECT_EQ(r.messages[0].args, (std::vector<DecodedArg>{2.5f, -0.0f, INFINITY, 1e-40f}));
}

// A 4-character string's NUL starts a new word, so 4 NULs follow both "/abc" and "wxyz".
TEST(Decoder, StringFillingItsWordGetsAFullWordOfPadding) {
  const auto r = decode(
      "/abc\0\0\0\0"  // 4 chars, then a whole word of NULs
      ",s\0\0"
      "wxyz\0\0\0\0"sv);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.messages[0].address, "/abc");
  EXPECT_EQ(r.messages[0].args, std::vector<DecodedArg>{std::string("wxyz")});
}

TEST(Decoder, BundlesAreFlattenedInOrder) {
  // The middle bundle holds kMsgB and an empty bundle. Flattening depth first gives /a, /b, /a,
  // and the empty bundle adds nothing.
  const auto r = decode(bundle({kMsgA, bundle({kMsgB, bundle({})}), kMsgA}));
  ASSERT_TRUE(r.ok()) << r.error;
  ASSERT_EQ(r.messages.size(), 3u);
  EXPECT_EQ(r.messages[0].address, "/a");
  EXPECT_EQ(r.messages[1].address, "/b");
  EXPECT_EQ(r.messages[2].address, "/a");

  const auto empty = decode(bundle({}));
  ASSERT_TRUE(empty.ok()) << empty.error;
  EXPECT_TRUE(empty.messages.empty());
}

TEST(Decoder, NestingDepthIsBounded) {
  // Each pass wraps one more bundle, so after the loop kMsgB sits at depth kMaxBundleDepth, the
  // deepest accepted; one more wrap exceeds it.
  std::string nested = kMsgB;
  for (int depth = 1; depth <= kMaxBundleDepth; ++depth)
    nested = bundle({nested});
  const auto deepest_allowed = decode(nested);
  ASSERT_TRUE(deepest_allowed.ok()) << deepest_allowed.error;
  EXPECT_EQ(deepest_allowed.messages.size(), 1u);

  const auto too_deep = decode(bundle({nested}));
  // The limit appears as the literal 16 in the text, so this line must change with
  // kMaxBundleDepth.
  EXPECT_EQ(too_deep.error, "bundles nested deeper than 16");
}

TEST(Decoder, MalformedPacketsAreRejectedWithAReason) {
  struct Case {
    std::string packet;
    std::string reason;
  };
  // Each case pairs a malformed datagram with its exact reason. The s suffix keeps embedded NULs;
  // a case without it ends at its first NUL.
  const Case cases[] = {
      {"", "empty packet"},
      {"/a\0\0\0"s, "size 5 is not a multiple of 4"},
      {"abcd", "neither a message nor a bundle"},
      {"#bundlx\0\0\0\0\0\0\0\0\0"s, "neither a message nor a bundle"},
      {"/abc", "unterminated address"},
      {"/a\0x"s, "address padding is not zero"},
      {"/\n\0\0"s, "address contains a control character"},
      {"/a\0\0i\0\0\0"s, "type tag string does not start with ','"},
      {"/a\0\0,xyzwabc"s, "unterminated type tag string"},
      {"/a\0\0,x\0\0"s, "unknown type tag 'x'"},
      {"/a\0\0,[i]\0\0\0\0\0\0\0\1"s, "unknown type tag '['"},
      {"/a\0\0,i\0\0"s, "int32 argument needs 4 bytes, 0 left"},
      {"/a\0\0,d\0\0\0\0\0\0"s, "float64 argument needs 8 bytes, 4 left"},
      {"/a\0\0,s\0\0abcd"s, "unterminated string argument"},
      {"/a\0\0,s\0\0"s, "missing string argument"},
      {"/a\0\0,b\0\0\x7f\xff\xff\xff"s, "blob size 2147483647 exceeds the 0 bytes left"},
      {"/a\0\0,b\0\0\0\0\0\1x\1\0\0"s, "blob padding is not zero"},
      {"/a\0\0,c\0\0\0\0\1\0"s, "char argument 256 is out of range"},
      {"/a\0\0,\0\0\0\0\0\0\0"s, "4 bytes after the last argument"},
      {"#bundle\0"s, "bundle time tag needs 8 bytes, 0 left"},
      {bundle({}) + "\0\0\0\0"s, "bundle element size 0 is invalid (0 bytes left)"},
      {bundle({}) + "\0\0\0\3/a\0\0"s, "bundle element size 3 is invalid (4 bytes left)"},
      {bundle({}) + "\0\0\0\x10/a\0\0"s, "bundle element size 16 is invalid (4 bytes left)"},
      {bundle({"abcd"}), "neither a message nor a bundle"},
      // All or nothing: a bad element rejects the messages before it too.
      {bundle({kMsgA, "/x\0\0,f\0\0"s}), "float32 argument needs 4 bytes, 0 left"},
  };
  for (const auto& c : cases) {
    const auto r = decode(c.packet);
    EXPECT_EQ(r.error, c.reason) << "packet of " << c.packet.size() << " bytes";
    // Every rejection must carry no messages, including the last case, where a valid message comes
    // before the bad element.
    EXPECT_TRUE(r.messages.empty());
  }
}

}  // namespace
}  // namespace ondula::osc
