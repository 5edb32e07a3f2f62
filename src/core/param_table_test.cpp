// The table against the Backend it describes: defaults, readers, writers and the changes each
// write tells, so a row that drifts from the code fails here.
#include "core/param_table.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

#include "core/backend.h"

namespace ondula {
namespace {

using namespace std::chrono_literals;

// Collects every change a hub tells, for a test to wait on.
class Collector {
 public:
  explicit Collector(ChangeHub& hub)
      : sub_(hub.subscribe([this] {
          std::lock_guard lock(m_);
          for (Change& c : sub_->take())
            seen_.push_back(std::move(c));
          cv_.notify_all();
        })) {}

  // The last change of `address`, waiting for one.
  std::optional<Change> last(const std::string& address) {
    std::unique_lock lock(m_);
    std::optional<Change> found;
    cv_.wait_for(lock, 10s, [&] {
      for (const Change& c : seen_) {
        if (c.address == address) found = c;
      }
      return found.has_value();
    });
    return found;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Change> seen_;
  std::unique_ptr<ChangeHub::Subscription> sub_;
};

TEST(ParamTable, RowsAreWholeAndTheirRangesNest) {
  std::set<std::string_view> addresses, keys;
  for (const ParamRow& row : param_table()) {
    SCOPED_TRACE(std::string(row.address) + " " + std::string(row.key));
    EXPECT_FALSE(row.label.empty());
    EXPECT_FALSE(row.description.empty());
    EXPECT_TRUE(row.address.empty() || addresses.insert(row.address).second) << "twice";
    EXPECT_TRUE(row.key.empty() || keys.insert(row.key).second) << "twice";
    EXPECT_EQ(row.scope == ParamScope::group, !row.key.empty());
    EXPECT_EQ(row.control.has_value(), row.accepted.has_value());
    if (row.control) {
      EXPECT_LE(row.accepted->min, row.control->min);
      EXPECT_GE(row.accepted->max, row.control->max);
    }
  }
  EXPECT_EQ(find_group_param("amp")->address, "/ondula/amp");
  EXPECT_EQ(find_global_param("/ondula/amp")->key, "amp");
  EXPECT_EQ(find_group_param("wave_linear"), nullptr);
}

TEST(ParamTable, ValueProblemsNameTheTablesRange) {
  struct Case {
    std::string_view key;
    double value;
    std::optional<std::string> problem;
  };
  const Case cases[] = {
      {"speed", 1000.0, std::nullopt},
      {"speed", 1000.5, "outside -1000.0..1000.0"},
      {"amp", -1e308, "outside -2550.0..2550.0"},
      {"blackout", 0.5, std::nullopt},
      {"phase_offset_deg", 1e9, "outside -10000000.0..10000000.0"},
      {"speed", std::numeric_limits<double>::quiet_NaN(), "not a finite number"},
      {"wave", std::numeric_limits<double>::infinity(), "not a finite number"},
      {"beats", -1.0, "outside 0.0..1000000.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key));
    EXPECT_EQ(param_value_problem(c.key, c.value), c.problem);
  }
}

// A fresh Backend reads every readable row's default, and a new group's set the group keys'.
TEST(ParamTable, DefaultsAreWhatAFreshBackendReads) {
  Backend b;
  const ParamSet group = b.get_attr_params("NEW");
  for (const ParamRow& row : param_table()) {
    if (row.is_command()) continue;
    SCOPED_TRACE(std::string(row.address) + " " + std::string(row.key));
    if (!row.address.empty() && row.readable()) {
      EXPECT_EQ(b.read(row.address), row.default_value);
    }
    if (const Value* v = group.find(row.key)) {
      EXPECT_EQ(*v, row.default_value);
    }
  }
  EXPECT_EQ(b.read("/ondula/nothing"), Value());
}

// Every writable row takes a value through write(), reads it back, and tells the hub so.
TEST(ParamTable, EveryWriteIsReadBackAndTold) {
  Backend b;
  Collector seen(b.changes());
  for (const ParamRow& row : param_table()) {
    if (row.is_command() || !row.writable() || row.address.empty()) continue;
    if (row.address == "/ondula/link") continue;  // joining a session needs a namespace
    SCOPED_TRACE(std::string(row.address));
    Value v = row.type == "T"   ? Value(!row.default_value.truthy())
              : row.type == "i" ? Value(std::int64_t{row.default_value.truthy() ? 0 : 1})
              : row.type == "s" ? Value("linear")
              : row.control     ? Value(row.control->max)
                                : Value("10.0.0.9:7700");
    if (row.address == "/ondula/out/target") v = Value("127.0.0.2:7001");
    const std::uint64_t before = b.state_version();
    ASSERT_TRUE(b.write(row.address, v));
    EXPECT_GT(b.state_version(), before);
    EXPECT_EQ(b.read(row.address), v);
    const std::optional<Change> told = seen.last(std::string(row.address));
    ASSERT_TRUE(told);
    EXPECT_EQ(told->value, v);
  }
  EXPECT_FALSE(b.write("/ondula/out/rate", 10.0));  // read-only here
}

TEST(ParamTable, GroupAndTargetAddressesHaveNoHash) {
  EXPECT_EQ(group_param_address("DIMMER", "amp"), "/ondula/attr/DIMMER/amp");
  EXPECT_EQ(target_param_address("DIMMER", 2, "env_rise"), "/ondula/attr/DIMMER/2/env_rise");
}

}  // namespace
}  // namespace ondula
