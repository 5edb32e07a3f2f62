#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ondula {

// A one-way queue of whole messages from this process to a child that inherits the consumer's
// descriptors, bounded to `capacity` messages. Nothing here ever blocks: a put on a full queue
// fails and the message is dropped.
//
// Messages travel as datagrams on a Unix socket pair, so each arrives whole or not at all. A pipe
// holds one token byte per free place: a put takes a token first, a take gives one back. The
// producer keeps the receiving end as well, so it can take pending messages off the queue
// itself (latest-wins pushes). Either process may take; each message goes to exactly one taker.
class MessageChannel {
 public:
  static constexpr int kDefaultCapacity = 8;
  // Largest message; the socket buffers are sized for it.
  static constexpr std::size_t kMaxMessageBytes = std::size_t{4} << 20;

  // Both ends in this process. Throws std::system_error when the descriptors cannot be made.
  static MessageChannel create(int capacity = kDefaultCapacity);
  // The consumer's end from the two descriptors a child inherited (see consumer_fds). The
  // channel owns and closes them.
  static MessageChannel adopt_consumer(int messages_fd, int tokens_fd);

  MessageChannel(MessageChannel&& other) noexcept;
  MessageChannel& operator=(MessageChannel&& other) noexcept;
  MessageChannel(const MessageChannel&) = delete;
  MessageChannel& operator=(const MessageChannel&) = delete;
  ~MessageChannel();

  // Producer: queues one message; false when the queue is full, the message is too large or
  // the descriptors failed.
  bool try_put(std::span<const std::uint8_t> message);
  // Either end: the oldest pending message, or nullopt when there is none.
  std::optional<std::vector<std::uint8_t>> try_take();
  // Takes every pending message; returns how many there were.
  std::size_t drain();
  // Producer: messages put and not yet taken.
  int pending() const;

  // The receiving socket and the token pipe's write end: what the consumer needs. These are
  // close-on-exec; the process that starts the child clears that flag in the child only.
  std::array<int, 2> consumer_fds() const { return {recv_fd_, tokens_w_}; }

 private:
  MessageChannel() = default;
  void close_all();
  void give_token();

  int capacity_ = 0;
  int send_fd_ = -1;  // producer only
  int recv_fd_ = -1;
  int tokens_r_ = -1;  // producer only
  int tokens_w_ = -1;
  std::unique_ptr<std::uint8_t[]> buffer_;  // receive buffer, kMaxMessageBytes, made on first take
};

}  // namespace ondula
