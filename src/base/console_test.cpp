#include "base/console.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ondula {
namespace {

TEST(Console, TapSeesWholeLinesFromEveryThread) {
  std::mutex m;
  std::vector<std::string> seen;
  {
    ConsoleTap tap([&](std::string_view line) {
      std::lock_guard lock(m);
      seen.emplace_back(line);
    });
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([i] {
        for (int k = 0; k < 50; ++k)
          console_line("[test] thread " + std::to_string(i));
      });
    }
    for (auto& t : threads)
      t.join();
    console_lines({"[test] a", "[test] b"});
  }
  console_line("[test] after the tap is gone");
  ASSERT_EQ(seen.size(), 202u);
  EXPECT_EQ(seen[200], "[test] a");
  EXPECT_EQ(seen[201], "[test] b");
  for (const auto& line : seen)
    EXPECT_EQ(line.rfind("[test] ", 0), 0u);
}

}  // namespace
}  // namespace ondula
