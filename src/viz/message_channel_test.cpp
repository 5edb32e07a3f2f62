/*
 * Tests for MessageChannel's ordering and capacity, its size limit, and a consumer end built from
 * duplicated descriptors in the same process. Each message is a few bytes whose first byte tells
 * it apart, so equality checks show which message came back.
 */
#include "viz/message_channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace ondula {
namespace {

std::vector<std::uint8_t> bytes(std::uint8_t first, std::size_t size = 3) {
  // Every byte is 7 except the first, which identifies the message.
  std::vector<std::uint8_t> b(size, 7);
  b[0] = first;
  return b;
}

TEST(MessageChannel, HoldsAtMostCapacityMessagesInOrder) {
  MessageChannel ch = MessageChannel::create(8);
  for (std::uint8_t i = 0; i < 8; ++i)
    ASSERT_TRUE(ch.try_put(bytes(i)));
  EXPECT_FALSE(ch.try_put(bytes(99)));  // full: dropped, not blocked
  EXPECT_EQ(ch.pending(), 8);
  EXPECT_EQ(ch.try_take(), bytes(0));
  EXPECT_EQ(ch.pending(), 7);
  // One take freed one place, so this put succeeds. The drain then finds the 7 left plus this one,
  // 8 in all.
  EXPECT_TRUE(ch.try_put(bytes(8)));
  EXPECT_EQ(ch.drain(), 8u);
  EXPECT_EQ(ch.pending(), 0);
  EXPECT_FALSE(ch.try_take());
}

TEST(MessageChannel, CarriesLargeMessagesWholeAndRefusesOversizedOnes) {
  MessageChannel ch = MessageChannel::create();
  // 1 MiB fits under kMaxMessageBytes and is carried as one datagram.
  const std::vector<std::uint8_t> big = bytes(42, 1 << 20);
  ASSERT_TRUE(ch.try_put(big));
  EXPECT_EQ(ch.try_take(), big);
  EXPECT_FALSE(ch.try_put(bytes(1, MessageChannel::kMaxMessageBytes + 1)));
  // The oversized put failed before taking a token, so nothing is counted as pending.
  EXPECT_EQ(ch.pending(), 0);
}

TEST(MessageChannel, ConsumerEndReturnsPlaces) {
  MessageChannel producer = MessageChannel::create(2);
  const auto fds = producer.consumer_fds();
  // dup gives each channel descriptors of its own to close, so destroying one does not close the
  // other's.
  MessageChannel consumer = MessageChannel::adopt_consumer(dup(fds[0]), dup(fds[1]));
  ASSERT_TRUE(producer.try_put(bytes(1)));
  ASSERT_TRUE(producer.try_put(bytes(2)));
  EXPECT_FALSE(producer.try_put(bytes(3)));
  EXPECT_EQ(consumer.try_take(), bytes(1));
  EXPECT_EQ(producer.pending(), 1);
  // The adopted end has no sending socket and no token reader, so try_put refuses at once.
  EXPECT_FALSE(consumer.try_put(bytes(4)));  // the consumer cannot send
  EXPECT_TRUE(producer.try_put(bytes(5)));
  EXPECT_EQ(consumer.try_take(), bytes(2));
  // Messages come out in put order: 2 was queued before 5.
  EXPECT_EQ(consumer.try_take(), bytes(5));
  EXPECT_FALSE(consumer.try_take());
}

}  // namespace
}  // namespace ondula
