#include "logging/log_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "base/fd_write.h"

namespace ondula {
namespace {

std::atomic<Capture*> g_capture{nullptr};

// Console lines of this program: to the real standard output and the file, without the pipe.
class TeeSink final : public ConsoleSink {
 public:
  explicit TeeSink(Tee& tee) : tee_(tee) {}
  void write_lines(std::string_view text, LineKind kind) override { tee_.write_lines(text, kind); }

 private:
  Tee& tee_;
};

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

}  // namespace

// --- Tee ----------------------------------------------------------------------------------------

Tee::Tee(int console_fd, const std::filesystem::path& log_file)
    : Tee(console_fd, std::make_shared<LogFile>(log_file)) {}

Tee::Tee(int console_fd, std::shared_ptr<LogFile> log_file)
    : console_fd_(console_fd), file_(std::move(log_file)) {
  struct stat st {};
  if (::fstat(console_fd_, &st) == 0)
    console_is_stream_ = S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
}

Tee::~Tee() {
  close();
}

std::size_t Tee::write(std::string_view text) {
  std::lock_guard lock(mutex_);
  write_console(text.data(), text.size());
  if (file_) {
    const auto last_newline = text.rfind('\n');
    if (last_newline == std::string_view::npos) {
      pending_.append(text);
    } else {
      pending_.append(text.substr(0, last_newline + 1));
      file_->append(pending_, LineKind::always);
      pending_.assign(text.substr(last_newline + 1));
    }
  }
  return text.size();
}

void Tee::write_lines(std::string_view text, LineKind kind) {
  std::lock_guard lock(mutex_);
  write_console(text.data(), text.size());
  if (file_) file_->append(text, kind);
}

void Tee::write_console(const char* data, std::size_t size) {
  while (size > 0) {
    std::size_t piece = size;
    if (console_is_stream_) {
      pollfd pfd{console_fd_, POLLOUT, 0};
      int r;
      // A console that stayed full once is not waited for again until it drains.
      do {
        r = ::poll(&pfd, 1, console_stalled_ ? 0 : 250);
      } while (r < 0 && errno == EINTR);
      if (r <= 0 || (pfd.revents & (POLLERR | POLLHUP | POLLNVAL))) {
        console_stalled_ = r == 0;
        return;
      }
      console_stalled_ = false;
      piece = std::min<std::size_t>(size, PIPE_BUF);
    }
    const ssize_t n = ::write(console_fd_, data, piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void Tee::flush() {
  // The console side is an unbuffered descriptor: nothing to flush there.
  std::lock_guard lock(mutex_);
  if (file_ && !pending_.empty()) {
    file_->append(pending_, LineKind::always);
    pending_.clear();
  }
}

void Tee::close() {
  std::lock_guard lock(mutex_);
  if (!file_) return;
  if (!pending_.empty()) file_->append(pending_, LineKind::always);
  pending_.clear();
  file_.reset();  // the file closes with its last Tee
}

// --- Capture ------------------------------------------------------------------------------------

Capture& Capture::install(const std::filesystem::path& path, LogCap cap) {
  if (Capture* existing = g_capture.load()) return *existing;
  auto* capture = new Capture(path, std::move(cap));
  g_capture.store(capture);
  install_console_sink(capture->sink_.get());
  return *capture;
}

Capture* Capture::installed() {
  return g_capture.load();
}

Capture::Capture(const std::filesystem::path& path, LogCap cap) : path_text_(path.string()) {
  // A program started with standard output or error closed would open the log file on that
  // number, and the pipes put there below would close it: each closed one is taken by /dev/null
  // first (open takes the lowest free number), a console gone away as far as the file is concerned.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF && ::open("/dev/null", O_RDWR) < 0) {
      throw_errno("open /dev/null");
    }
  }
  // Each side gets a duplicate of the original console descriptor; both share the file.
  auto file = std::make_shared<LogFile>(path, std::move(cap));
  for (int i = 0; i < 2; ++i) {
    const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
    console_[i] = ::fcntl(target, F_DUPFD_CLOEXEC, 3);
    if (console_[i] < 0) throw_errno("dup");
    tee_[i] = std::make_unique<Tee>(console_[i], file);
  }
  sink_ = std::make_unique<TeeSink>(*tee_[0]);
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw_errno("pipe");
  for (int i = 0; i < 2; ++i) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe");
    ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    read_[i] = fds[0];
    write_[i] = fds[1];
  }
  // Keep C stdio line-buffered although its descriptors are now pipes.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  std::fflush(stderr);
  for (int i = 0; i < 2; ++i) {
    const int target = i == 0 ? STDOUT_FILENO : STDERR_FILENO;
    if (::dup2(write_[i], target) < 0) throw_errno("dup2");
    ::close(write_[i]);
    write_[i] = -1;
  }
  reader_ = std::thread([this] { run(); });
}

void Capture::flush() {
  if (std::this_thread::get_id() == reader_.get_id()) return;
  std::unique_lock lock(flush_mutex_);
  const std::uint64_t ticket = ++requested_;
  const char byte = 1;
  (void)::write(wake_[1], &byte, 1);
  flushed_cv_.wait_for(lock, std::chrono::seconds(1), [&] { return served_ >= ticket; });
}

bool Capture::on_reader_thread() const {
  return reader_tid_.load() == current_tid();
}

void Capture::wait_drained_from_signal() const {
  for (int i = 0; i < 100; ++i) {
    int pending = 0;
    for (int fd : read_) {
      int n = 0;
      if (::ioctl(fd, FIONREAD, &n) == 0) pending += n;
    }
    if (pending == 0 && !busy_.load()) return;
    timespec ts{0, 10'000'000};
    ::nanosleep(&ts, nullptr);
  }
}

void Capture::run() {
  reader_tid_.store(current_tid());
  ::prctl(PR_SET_NAME, "LogCapture");
  std::array<pollfd, 3> fds{{{read_[0], POLLIN, 0}, {read_[1], POLLIN, 0}, {wake_[0], POLLIN, 0}}};
  for (;;) {
    const int r = ::poll(fds.data(), fds.size(), -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return;
    }
    busy_.store(true);
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        if (!drain(i)) fds[i].fd = -1;  // every writer has gone
      }
    }
    if (fds[2].revents & POLLIN) {
      std::uint64_t target;
      {
        std::lock_guard lock(flush_mutex_);
        target = requested_;
      }
      char sink[64];
      while (::read(wake_[0], sink, sizeof(sink)) > 0) {
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0) drain(i);
        tee_[i]->flush();
      }
      {
        std::lock_guard lock(flush_mutex_);
        served_ = std::max(served_, target);
      }
      flushed_cv_.notify_all();
    }
    busy_.store(false);
  }
}

bool Capture::drain(int i) {
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(read_[i], buf, sizeof(buf));
    if (n > 0) {
      tee_[i]->write(std::string_view(buf, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return true;  // EAGAIN: drained
  }
}

}  // namespace ondula
