#include "core/target_record.h"

#include <gtest/gtest.h>

#include "base/console.h"

namespace ondula {
namespace {

struct TargetRecordTest : ::testing::Test {
  std::vector<std::string> lines;
  ConsoleTap tap{[this](std::string_view l) { lines.emplace_back(l); }};

  AttributeTarget read(TargetRecord record) {
    AttributeTarget t{"osc", "/dmx/universe/1/5", 0, "D#1"};
    read_target_wire(record, t);
    return t;
  }
};

TEST_F(TargetRecordTest, FormAndSlotRoundTrip) {
  const AttributeTarget t = read({{"form", "int255"}, {"universe", 1}, {"slot", 5}});
  EXPECT_EQ(t.form, ValueForm::int255);
  EXPECT_EQ(t.dmx, (DmxSlot{1, 5}));
  TargetRecord written;
  write_target_wire(t, written);
  EXPECT_EQ(read(written), t);
  // Whole reals and text read as the numbers they hold.
  EXPECT_EQ(read({{"universe", 2.0}, {"slot", "512"}}).dmx, (DmxSlot{2, 512}));
  // A target without the keys keeps the path rules and writes nothing.
  const AttributeTarget plain = read({});
  EXPECT_EQ(plain.form, std::nullopt);
  EXPECT_EQ(plain.dmx, std::nullopt);
  TargetRecord none;
  write_target_wire(plain, none);
  EXPECT_TRUE(none.empty());
  EXPECT_TRUE(lines.empty());
}

TEST_F(TargetRecordTest, BadKeysAreWarnedAndLeftOut) {
  struct Case {
    TargetRecord record;
    const char* line;
  };
  const Case cases[] = {
      {{{"form", "float999"}},
       "[WARN] target /dmx/universe/1/5: unknown value form 'float999' (float01, float255, int255, "
       "float100); sent by the path rules"},
      {{{"form", 3}},
       "[WARN] target /dmx/universe/1/5: unknown value form '3' (float01, float255, int255, "
       "float100); sent by the path rules"},
      {{{"universe", 40000}, {"slot", 1}},
       "[WARN] target /dmx/universe/1/5: universe must be 0 to 32767, not 40000; not sent in a "
       "universe blob"},
      {{{"universe", 1}, {"slot", 513}},
       "[WARN] target /dmx/universe/1/5: slot must be 1 to 512, not 513; not sent in a universe "
       "blob"},
      {{{"universe", 1}, {"slot", 1e300}},
       "[WARN] target /dmx/universe/1/5: slot must be 1 to 512, not 1000000000; not sent in a "
       "universe blob"},
      {{{"universe", 1}, {"slot", 1.5}},
       "[WARN] target /dmx/universe/1/5: slot 1.5 is not a whole number; not sent in a universe "
       "blob"},
      {{{"universe", "one"}, {"slot", 2}},
       "[WARN] target /dmx/universe/1/5: universe 'one' is not a whole number; not sent in a "
       "universe blob"},
      {{{"slot", 2}},
       "[WARN] target /dmx/universe/1/5: a universe needs a slot and a slot a universe; not sent "
       "in a universe blob"},
  };
  for (const auto& c : cases) {
    lines.clear();
    const AttributeTarget t = read(c.record);
    EXPECT_EQ(t.form, std::nullopt);
    EXPECT_EQ(t.dmx, std::nullopt);
    EXPECT_EQ(lines, std::vector<std::string>{c.line});
  }
}

}  // namespace
}  // namespace ondula
