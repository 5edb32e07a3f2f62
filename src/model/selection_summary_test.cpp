#include "model/selection_summary.h"

#include <gtest/gtest.h>

namespace ondula {
namespace {

std::vector<std::string> dimmers(int from, int to) {
  std::vector<std::string> out;
  for (int i = from; i <= to; ++i)
    out.push_back("DIMMER#" + std::to_string(i));
  return out;
}

TEST(SelectionSummary, RunsOfConsecutiveTargetsInSelectionOrder) {
  std::vector<std::string> mixed = dimmers(1, 4);
  mixed.push_back("RED#2");
  mixed.push_back("DIMMER#9");
  mixed.push_back("DIMMER#8");  // out of order: a run of its own
  const struct {
    std::vector<std::string> uids;
    std::string summary;
  } cases[] = {
      {dimmers(1, 64), "DIMMER#1-#64 (64 targets)"},
      {{"DIMMER#3"}, "DIMMER#3 (1 target)"},
      {mixed, "DIMMER#1-#4,RED#2,DIMMER#9,DIMMER#8 (7 targets)"},
      // References that are not uids stand as they are and end a run.
      {{"A#1", "/circ/1/level", "A#2", "A#3", "B#", "#4", "C#x"},
       "A#1,/circ/1/level,A#2-#3,B#,#4,C#x (7 targets)"},
      // A group name with a "#" of its own.
      {{"FX#A#1", "FX#A#2"}, "FX#A#1-#2 (2 targets)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(selection_summary(c.uids), c.summary);
}

}  // namespace
}  // namespace ondula
