#include "viz/renderer_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ondula {
namespace {

std::optional<PlainValue> round_trip(const PlainValue& v) {
  const std::vector<std::uint8_t> bytes = encode_plain(v);
  return decode_plain(bytes);
}

PlainValue sample_value() {
  return PlainRecord{
      {"none", PlainValue()},
      {"flags", PlainList{true, false}},
      {"int", std::int64_t{-1234567890123}},
      {"real", -0.0},
      {"text", "Kavella °"},
      {"levels", std::vector<double>{0, 1, 254, 255}},
      {"reals", std::vector<double>{0.5, -1.0, 256.0, 1e300}},
      {"nested", PlainList{PlainRecord{{"", PlainList{}}}}},
  };
}

TEST(PlainCodec, RoundTripsEveryKind) {
  const PlainValue v = sample_value();
  EXPECT_EQ(round_trip(v), v);
  EXPECT_TRUE(std::signbit(*round_trip(-0.0)->as_real()));
  // Whole levels travel one byte each.
  EXPECT_LT(encode_plain(std::vector<double>(512, 255.0)).size(), 530u);
}

TEST(PlainCodec, RejectsMalformedBytes) {
  const std::vector<std::uint8_t> good = encode_plain(sample_value());
  for (std::size_t n = 0; n < good.size(); ++n) {
    EXPECT_FALSE(decode_plain(std::span(good).first(n))) << "prefix of " << n << " bytes";
  }
  std::vector<std::uint8_t> trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(decode_plain(trailing));
  const std::vector<std::vector<std::uint8_t>> bad = {
      {2, 0},                           // unknown version
      {1, 42},                          // unknown tag
      {1, 6, 0xFF, 0xFF, 0xFF, 0x7F},   // a list claiming two billion values
      {1, 8, 0xFF, 0xFF, 0xFF, 0xFF},   // reals beyond the message
      {1, 5, 10, 0, 0, 0, 'a'},         // text beyond the message
      {1, 7, 1, 0, 0, 0, 9, 0, 'x', 0}  // field name beyond the message
  };
  for (const auto& b : bad)
    EXPECT_FALSE(decode_plain(b));
  std::vector<std::uint8_t> deep = {1};
  for (int i = 0; i < 40; ++i)
    deep.insert(deep.end(), {6, 1, 0, 0, 0});
  deep.push_back(0);
  EXPECT_FALSE(decode_plain(deep));
}

TEST(RendererState, AggregateSurvivesTheWire) {
  TracksAgg agg;
  agg.tracks.push_back({"DIMMER", {255, 255, 255}, {0, 127, 255}, 2.0, 60.0, 90.0, 1.0, -45.0, 4});
  agg.tracks.push_back({"FOO", {1, 2, 3}, {}, 0.5, 1.0, 2.0, 0.0, 0.0, 1});
  agg.offset_line = 100.0;
  agg.now = -3.5;
  RendererState s = make_renderer_state(1.0);
  ASSERT_TRUE(merge_state_message(s, *round_trip(aggregate_message(agg))));
  EXPECT_EQ(s.tr_agg, agg);
  EXPECT_EQ(s.speed, 1.0);  // untouched
}

TEST(RendererState, MergeSetsWhatTheMessageCarries) {
  RendererState s = make_renderer_state(9.0);
  EXPECT_EQ(s.last_frame_time, 9.0);
  VisualizerState snap;
  snap.values = {
      {"wave_name", "linear"},    {"speed", 2.5},           {"amp", 100},
      {"offset", 27.5},           {"group_size", 4},        {"phase_spread", 0.5},
      {"phase_offset_deg", 90.0}, {"tracks_hint", Value()}, {"last_frame_time", Value()}};
  const PlainValue msg = snapshot_message(snap);
  ASSERT_NE(msg.field("selected"), nullptr);
  EXPECT_EQ(*msg.field("selected"), PlainValue(PlainList{}));
  ASSERT_TRUE(merge_state_message(s, *round_trip(msg)));
  EXPECT_EQ(s.wave_name, "linear");
  EXPECT_EQ(s.speed, 2.5);
  EXPECT_EQ(s.amp, 100.0);
  EXPECT_EQ(s.offset, 27.5);
  EXPECT_EQ(s.group_size, 4);
  EXPECT_EQ(s.phase_spread, 0.5);
  EXPECT_EQ(s.phase_offset_deg, 90.0);
  EXPECT_FALSE(s.tracks_hint);
  EXPECT_FALSE(s.last_frame_time);

  // The main window's snapshot: its ten fields, empty ones as the empty value.
  ProcSnapshot proc;
  proc.selected = {2, 5};
  proc.tracks_hint = 3;
  const PlainValue from_proc = snapshot_message(proc);
  ASSERT_TRUE(from_proc.as_record());
  EXPECT_EQ(from_proc.as_record()->size(), 10u);
  EXPECT_EQ(*from_proc.field("selected"), PlainValue(PlainList{2, 5}));
  EXPECT_EQ(*from_proc.field("tracks_hint"), PlainValue(3));
  EXPECT_TRUE(from_proc.field("last_frame_time")->is_none());
  EXPECT_EQ(*from_proc.field("wave_name"), PlainValue("sine"));
}

TEST(RendererState, WrongTypesAndNonRecordsAreIgnored) {
  RendererState s = make_renderer_state(1.0);
  s.tr_agg = TracksAgg{{AggTrack{}}, 127.5, 1.0};
  EXPECT_FALSE(merge_state_message(s, PlainList{"speed", 3.0}));
  EXPECT_FALSE(merge_state_message(s, 3.0));
  ASSERT_TRUE(s.tr_agg);

  ASSERT_TRUE(merge_state_message(s, PlainRecord{{"speed", "fast"},
                                                 {"amp", std::nan("")},
                                                 {"group_size", 2.7},
                                                 {"last_frame_time", "soon"},
                                                 {"lut", PlainList{1.0, "x"}},
                                                 {"unknown", 1}}));
  EXPECT_EQ(s.speed, 1.0);
  EXPECT_EQ(s.amp, 127.5);
  EXPECT_EQ(s.group_size, 2);
  EXPECT_EQ(s.last_frame_time, 1.0);
  EXPECT_TRUE(s.lut.empty());

  struct HintCase {
    PlainValue in;
    std::optional<std::int64_t> out;
  };
  for (const HintCase& c : {HintCase{3, 3}, {"4", 4}, {"x", {}}, {"2.5", {}}, {2.9, 2}, {{}, {}}}) {
    ASSERT_TRUE(merge_state_message(s, PlainRecord{{"tracks_hint", c.in}}));
    EXPECT_EQ(s.tracks_hint, c.out);
  }

  // An aggregate that is no record clears it; bad tracks and fields fall back to defaults.
  ASSERT_TRUE(merge_state_message(s, PlainRecord{{"tr_agg", PlainList{}}}));
  EXPECT_FALSE(s.tr_agg);
  ASSERT_TRUE(merge_state_message(
      s,
      PlainRecord{
          {"tr_agg",
           PlainRecord{{"tracks",
                        PlainList{
                            7,
                            PlainRecord{
                                {"label", 5},
                                {"color", PlainList{1, 2}},
                                {"lut", "table"},
                                {"lanes", "two"},
                                {"speed", true},
                                {"amp", std::numeric_limits<double>::infinity()},
                            }}},
                       {"offset_line", "mid"}}}}));
  ASSERT_TRUE(s.tr_agg);
  EXPECT_EQ(s.tr_agg->offset_line, 127.5);
  EXPECT_EQ(s.tr_agg->now, 0.0);
  ASSERT_EQ(s.tr_agg->tracks.size(), 1u);
  EXPECT_EQ(s.tr_agg->tracks[0], (AggTrack{.speed = 1.0}));
}

TEST(RendererState, QuitCommand) {
  EXPECT_TRUE(is_quit_command(*round_trip(quit_command())));
  EXPECT_TRUE(is_quit_command(PlainList{"quit", 1}));
  EXPECT_FALSE(is_quit_command(PlainList{}));
  EXPECT_FALSE(is_quit_command(PlainList{"QUIT"}));
  EXPECT_FALSE(is_quit_command("quit"));
}

}  // namespace
}  // namespace ondula
