#include "base/fd_write.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ondula {

bool write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void write_text(int fd, const char* text) {
  write_all(fd, text, std::strlen(text));
}

void write_decimal(int fd, long value) {
  char buf[24];
  int i = sizeof(buf);
  const bool negative = value < 0;
  unsigned long v = negative ? 0UL - static_cast<unsigned long>(value) : value;
  do {
    buf[--i] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0 && i > 1);
  if (negative) buf[--i] = '-';
  write_all(fd, buf + i, sizeof(buf) - static_cast<std::size_t>(i));
}

long current_tid() {
  return static_cast<long>(::syscall(SYS_gettid));
}

}  // namespace ondula
