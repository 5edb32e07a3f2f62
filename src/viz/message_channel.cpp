/*
 * A bounded, non-blocking message queue built from a datagram socket pair plus a token pipe.
 * create fills the pipe with capacity tokens. try_put spends a token, then sends; try_take
 * receives a message, then writes a token back. pending counts the tokens missing from the pipe.
 * adopt_consumer wraps a child's inherited receive socket and token-write end.
 */
#include "viz/message_channel.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace ondula {
namespace {

[[noreturn]] void fail(const char* what) {
  // errno is read at the throw, so each caller throws right after the call that failed.
  throw std::system_error(errno, std::generic_category(), what);
}

void set_flags(int fd) {
  const int fl = fcntl(fd, F_GETFL);
  if (fl < 0 || fcntl(fd, F_SETFL, fl | O_NONBLOCK) < 0) fail("fcntl");
  // F_SETFD replaces the descriptor flags, leaving FD_CLOEXEC as the only one set.
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) fail("fcntl");
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

#ifndef MSG_NOSIGNAL
// Defined as 0 here, so OR-ing it into the send flags changes nothing.
constexpr int MSG_NOSIGNAL = 0;  // macOS: SO_NOSIGPIPE is set on the socket instead
#endif

}  // namespace

MessageChannel MessageChannel::create(int capacity) {
  MessageChannel ch;
  ch.capacity_ = capacity;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) < 0) fail("socketpair");
  ch.send_fd_ = sv[0];
  ch.recv_fd_ = sv[1];
  int tokens[2];
  if (pipe(tokens) < 0) fail("pipe");
  ch.tokens_r_ = tokens[0];
  ch.tokens_w_ = tokens[1];
  for (int fd : {ch.send_fd_, ch.recv_fd_, ch.tokens_r_, ch.tokens_w_})
    set_flags(fd);
  // The kernel caps these at its own maximum; a smaller cap only lowers the largest message.
  const int bytes = static_cast<int>(kMaxMessageBytes + 4096);
  setsockopt(ch.send_fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  setsockopt(ch.recv_fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
#ifdef SO_NOSIGPIPE
  const int one = 1;
  setsockopt(ch.send_fd_, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  // The pipe starts with one token per place. With a capacity of 0 or less there are no tokens,
  // and every put fails.
  for (int i = 0; i < capacity; ++i)
    ch.give_token();
  return ch;
}

MessageChannel MessageChannel::adopt_consumer(int messages_fd, int tokens_fd) {
  MessageChannel ch;
  ch.recv_fd_ = messages_fd;
  ch.tokens_w_ = tokens_fd;
  // Unlike create, failures here are ignored, and the descriptors are kept as given.
  for (int fd : {messages_fd, tokens_fd}) {
    const int fl = fcntl(fd, F_GETFL);
    if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  return ch;
}

// The members start at -1, so the assignment's close_all closes nothing.
MessageChannel::MessageChannel(MessageChannel&& other) noexcept {
  *this = std::move(other);
}

MessageChannel& MessageChannel::operator=(MessageChannel&& other) noexcept {
  if (this != &other) {
    // The current descriptors are closed before the other's are taken. The other is left with -1
    // everywhere, so its destructor closes nothing.
    close_all();
    capacity_ = other.capacity_;
    send_fd_ = std::exchange(other.send_fd_, -1);
    recv_fd_ = std::exchange(other.recv_fd_, -1);
    tokens_r_ = std::exchange(other.tokens_r_, -1);
    tokens_w_ = std::exchange(other.tokens_w_, -1);
    buffer_ = std::move(other.buffer_);
  }
  return *this;
}

MessageChannel::~MessageChannel() {
  close_all();
}

void MessageChannel::close_all() {
  close_fd(send_fd_);
  close_fd(recv_fd_);
  close_fd(tokens_r_);
  close_fd(tokens_w_);
}

void MessageChannel::give_token() {
  if (tokens_w_ < 0) return;
  const std::uint8_t token = 1;
  const ssize_t n = ::write(tokens_w_, &token, 1);  // never full: at most `capacity_` tokens
  (void)n;
}

bool MessageChannel::try_put(std::span<const std::uint8_t> message) {
  if (send_fd_ < 0 || tokens_r_ < 0 || message.size() > kMaxMessageBytes) return false;
  std::uint8_t token;
  // The token pipe is non-blocking, so an empty pipe fails the read at once; this is the full
  // case.
  if (::read(tokens_r_, &token, 1) != 1) return false;  // full
  const ssize_t sent =
      ::send(send_fd_, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  // A failed or partial send returns the token, so no place is lost.
  if (sent != static_cast<ssize_t>(message.size())) {
    give_token();
    return false;
  }
  return true;
}

std::optional<std::vector<std::uint8_t>> MessageChannel::try_take() {
  if (recv_fd_ < 0) return std::nullopt;
  if (!buffer_) buffer_.reset(new std::uint8_t[kMaxMessageBytes]);
  for (;;) {
    iovec iov{buffer_.get(), kMaxMessageBytes};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // recvmsg is used rather than recv so that msg_flags reports MSG_TRUNC.
    const ssize_t n = ::recvmsg(recv_fd_, &msg, MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;  // empty (EAGAIN) or broken
    }
    // The token goes back before the truncation check, so a skipped message still frees its place.
    give_token();
    if (msg.msg_flags & MSG_TRUNC) continue;  // larger than any message we put: skip it
    // The data is copied out because buffer_ is reused by the next take.
    return std::vector<std::uint8_t>(buffer_.get(), buffer_.get() + n);
  }
}

std::size_t MessageChannel::drain() {
  std::size_t n = 0;
  while (try_take())
    ++n;
  return n;
}

int MessageChannel::pending() const {
  int tokens = 0;
  // FIONREAD gives the unread token bytes, which is the number of free places. For example,
  // capacity 8 with 7 tokens gives 1 pending. The consumer end has no tokens_r_ and reports 0.
  if (tokens_r_ < 0 || ioctl(tokens_r_, FIONREAD, &tokens) < 0) return 0;
  return capacity_ - tokens;
}

}  // namespace ondula
