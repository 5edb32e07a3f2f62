/*
 * Implements the log file that every writer of the process shares: opening for appending, closing,
 * and appending under one lock. append applies the cap only to per-message text.
 * per_message_allowed_locked checks the size cap on every per-message call, and checks the disk's
 * free space at most once a second or once per MiB written. write_locked runs the write loop and
 * keeps size_ and mid_line_ current. The file also reads the free space of a descriptor's file
 * system and reads the cap in megabytes from the environment.
 */
#include "logging/log_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <stdexcept>
#include <system_error>

#include "base/env.h"

namespace ondula {

std::optional<DiskSpace> disk_space_of(int fd) {
  struct statvfs st {};
  if (::fstatvfs(fd, &st) != 0) return std::nullopt;
  // f_blocks and f_bavail are counted in units of f_frsize; when that is zero, f_bsize is used.
  // f_bavail is the space open to unprivileged users.
  const std::uint64_t unit = st.f_frsize != 0 ? st.f_frsize : st.f_bsize;
  return DiskSpace{.free_bytes = static_cast<std::uint64_t>(st.f_bavail) * unit,
                   .total_bytes = static_cast<std::uint64_t>(st.f_blocks) * unit};
}

std::int64_t log_max_mb_from_env() {
  constexpr std::int64_t kMaxMb = std::int64_t{1} << 20;  // 1 TiB
  const auto text = get_env("ONDULA_LOG_MAX_MB");
  if (!text) return LogCap::kDefaultMaxMb;
  std::int64_t mb = -1;
  const char* end = text->data() + text->size();
  // from_chars must consume the whole text and takes no leading space or sign, so " 5", "1.5",
  // "ten" and "" are refused. "1048576" passes and "1048577" fails the range check.
  const auto [ptr, ec] = std::from_chars(text->data(), end, mb);
  if (text->empty() || ec != std::errc() || ptr != end || mb < 0 || mb > kMaxMb) {
    throw std::invalid_argument(
        fmt::format("ONDULA_LOG_MAX_MB must be a whole number of megabytes from 0 to {}, got '{}'",
                    kMaxMb, *text));
  }
  return mb;
}

LogFile::LogFile(const std::filesystem::path& path, LogCap cap) : cap_(std::move(cap)) {
  // O_APPEND puts each write at the current end, even when another process appends too. O_CLOEXEC
  // keeps the descriptor out of exec'd children.
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    throw std::system_error(errno, std::generic_category(),
                            "cannot open log file " + path.string());
  }
  struct stat st {};
  // Bytes left by an earlier start count toward the cap. A non-regular file such as /dev/full
  // keeps size_ at 0.
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) size_ = static_cast<std::uint64_t>(st.st_size);
}

LogFile::~LogFile() {
  close();
}

void LogFile::close() {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool LogFile::capped() const {
  std::lock_guard lock(mutex_);
  return capped_;
}

void LogFile::append(std::string_view text, LineKind kind) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || text.empty()) return;
  // Lines of kind always skip the cap check entirely.
  if (kind == LineKind::per_message && !per_message_allowed_locked()) return;
  write_locked(text);
}

bool LogFile::per_message_allowed_locked() {
  if (capped_) return false;
  std::string notice;
  if (size_ >= cap_.max_bytes) {
    // The notice reports max_bytes shifted right by 20, so a 40-byte cap reads "0 MB".
    notice = fmt::format(
        "[WARN] The log file holds {} MB, its cap (ONDULA_LOG_MAX_MB): per-message lines "
        "([OSC OUT], [OSC IN] RECV and routes) go to the console only from here on.\n",
        cap_.max_bytes >> 20);
  } else {
    const auto now = std::chrono::steady_clock::now();
    // The probe is due on the first call, one second after the last probe, or after 1 MiB written
    // since it. Otherwise the last verdict, not low, stands.
    const bool due = !last_check_ || now - *last_check_ >= kDiskCheckEvery ||
                     size_ - size_at_check_ >= kDiskCheckBytes;
    if (!due) return true;
    last_check_ = now;
    size_at_check_ = size_;
    const auto space = cap_.probe ? cap_.probe(fd_) : std::nullopt;
    if (!space) return true;  // unknown: the size cap still holds
    // Low when free space is under min_free_bytes or under the given fraction of the total. With
    // the defaults, 0.99 GiB free of 10 is low by the first test and 1.9 of 100 GiB by the second.
    const bool low = space->free_bytes < cap_.min_free_bytes ||
                     static_cast<double>(space->free_bytes) <
                         cap_.min_free_fraction * static_cast<double>(space->total_bytes);
    if (!low) return true;
    notice = fmt::format(
        "[WARN] The log file's disk has {} MB free (under {} MB or {} %): per-message lines "
        "([OSC OUT], [OSC IN] RECV and routes) go to the console only from here on.\n",
        space->free_bytes >> 20, cap_.min_free_bytes >> 20, cap_.min_free_fraction * 100);
  }
  // capped_ is set before the notice is written, and the notice bypasses the check, so it appears
  // exactly once.
  capped_ = true;
  write_locked(notice);
  return false;
}

void LogFile::write_locked(std::string_view text) {
  // A line cut short by a full disk is ended first, in the same write.
  std::string joined;
  if (mid_line_) {
    joined.reserve(text.size() + 1);
    joined.push_back('\n');
    joined.append(text);
    text = joined;
  }
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other error abandons the rest; left then holds the unwritten byte count.
      break;  // full disk, I/O error: the console has the line
    }
    data += n;
    left -= static_cast<std::size_t>(n);
    size_ += static_cast<std::uint64_t>(n);
  }
  if (left == 0) {
    mid_line_ = false;  // a text that ends without a newline on purpose (a flush) stays open
  } else if (data != text.data()) {
    mid_line_ = data[-1] != '\n';
  }
}

}  // namespace ondula
