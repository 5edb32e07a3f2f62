#include "web/page_route.h"

#include <gtest/gtest.h>

#include "web/page_files.h"
#include "web/web_pin.h"

namespace ondula::web {
namespace {

using namespace std::chrono_literals;

TEST(PageRoute, ServesTheEmbeddedFilesWithTheirTypesAndLeavesTheRestToTheTree) {
  WebPin pin("");
  struct Case {
    std::string_view target;
    int status;
    std::string_view type;
  };
  const Case cases[] = {
      {"/remote/", 200, "text/html; charset=utf-8"},
      {"/remote/index.html", 200, "text/html; charset=utf-8"},
      {"/remote/app.js", 200, "text/javascript; charset=utf-8"},
      {"/remote/osc.js?v=2", 200, "text/javascript; charset=utf-8"},
      {"/remote/style.css", 200, "text/css; charset=utf-8"},
      {"/remote/none.js", 404, ""},
      {"/remote/../remote/app.js", 404, ""},
      {"/remote", 301, ""},
  };
  for (const Case& c : cases) {
    const auto answer = answer_page({"GET", c.target, "", true}, pin);
    ASSERT_TRUE(answer) << c.target;
    EXPECT_EQ(answer->status, c.status) << c.target;
    EXPECT_EQ(answer->content_type, c.type) << c.target;
  }
  EXPECT_FALSE(answer_page({"GET", "/", "", true}, pin));
  EXPECT_FALSE(answer_page({"GET", "/remotely", "", true}, pin));
  EXPECT_FALSE(answer_page({"GET", "/ondula/bpm", "", true}, pin));
  const auto page = answer_page({"GET", "/remote/", "", true}, pin);
  EXPECT_NE(page->body.find("<script type=\"module\" src=\"app.js\">"), std::string::npos);
  EXPECT_EQ(page_bytes(), [] {
    std::size_t sum = 0;
    for (const auto& file : embedded_page_files())
      sum += file.bytes.size();
    return sum;
  }());
}

TEST(PageRoute, WithoutAPinWritesFollowThePeerAndLoginIsNotThere) {
  WebPin pin("");
  EXPECT_EQ(answer_page({"GET", "/remote/session", "", true}, pin)->body,
            R"({"pin":false,"write":true})");
  EXPECT_EQ(answer_page({"GET", "/remote/session", "", false}, pin)->body,
            R"({"pin":false,"write":false})");
  EXPECT_EQ(answer_page({"POST", "/remote/login", "1234", true}, pin)->status, 404);
  EXPECT_EQ(answer_page({"GET", "/remote/login", "", true}, pin)->status, 405);
  EXPECT_EQ(answer_page({"POST", "/remote/", "", true}, pin)->status, 405);
}

TEST(PageRoute, WithAPinOnlyTheTokenWritesEvenFromLoopback) {
  WebPin pin("2468");
  EXPECT_EQ(answer_page({"GET", "/remote/session", "", true}, pin)->body,
            R"({"pin":true,"write":false})");
  const auto login = answer_page({"POST", "/remote/login", " 2468\n", false}, pin);
  ASSERT_EQ(login->status, 200);
  const std::string token = login->body.substr(10, 32);
  EXPECT_EQ(login->body, R"({"token":")" + token + R"("})");
  EXPECT_TRUE(pin.accepts(token));
  EXPECT_EQ(answer_page({"GET", "/remote/session?token=" + token, "", false}, pin)->body,
            R"({"pin":true,"write":true})");
  // One digit changed (never to itself) is no token, even from this machine.
  std::string other = token;
  other[0] = token[0] == '0' ? '1' : '0';
  EXPECT_EQ(answer_page({"GET", "/remote/session?token=" + other, "", true}, pin)->body,
            R"({"pin":true,"write":false})");
}

TEST(WebPin, WrongTriesWaitLongerEachTimeAndTheRightPinThenWorks) {
  WebPin pin("2468");
  const auto t0 = WebPin::Clock::time_point{} + 1h;
  auto tried = pin.login("1111", t0);
  EXPECT_EQ(tried.result, WebPin::Login::Result::wrong);
  EXPECT_EQ(tried.retry_after, kFirstDelay);
  // Within the delay even the right PIN is not heard.
  EXPECT_EQ(pin.login("2468", t0 + 500ms).result, WebPin::Login::Result::wait);
  tried = pin.login("1112", t0 + 1s);
  EXPECT_EQ(tried.retry_after, 2 * kFirstDelay);
  auto now = t0 + 3s;
  for (int i = 0; i < 10; ++i) {
    tried = pin.login("0000", now);
    now += tried.retry_after;
  }
  EXPECT_EQ(tried.retry_after, kMaxDelay);
  const auto right = pin.login("2468", now);
  EXPECT_EQ(right.result, WebPin::Login::Result::token);
  EXPECT_EQ(right.token.size(), 32u);
  // A right PIN starts the delays afresh.
  EXPECT_EQ(pin.login("9", now).retry_after, kFirstDelay);
}

TEST(WebPin, KeepsTheNewestTokensAndComparesWhole) {
  WebPin pin("1");
  const std::string first = pin.login("1").token;
  for (std::size_t i = 0; i < kMaxTokens; ++i)
    ASSERT_EQ(pin.login("1").result, WebPin::Login::Result::token);
  EXPECT_FALSE(pin.accepts(first));
  EXPECT_FALSE(pin.accepts(""));
  EXPECT_TRUE(equal_in_constant_time("abc", "abc"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abd"));
  EXPECT_FALSE(equal_in_constant_time("abc", "abcd"));
  EXPECT_FALSE(equal_in_constant_time("", "a"));
  EXPECT_EQ(query_value("/?token=ab&x=1", "token"), "ab");
  EXPECT_EQ(query_value("/?x=1&token=cd", "token"), "cd");
  EXPECT_EQ(query_value("/?tokens=1", "token"), "");
  EXPECT_EQ(query_value("/", "token"), "");
}

}  // namespace
}  // namespace ondula::web
