// The pieces of the log capture that run in-process. Installing the capture itself is tested in a
// child process (tests/ui/log_capture_test.cpp), since it takes over the process's stdout/stderr.
#include "logging/log_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_capture.h"
#include "logging/log_file.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;

// Binary mode returns the bytes exactly as written.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Everything currently readable from a non-blocking descriptor.
std::string read_available(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  // Stops at end of file or at the first error, such as EAGAIN on an empty non-blocking pipe, so
  // it never blocks.
  while ((n = ::read(fd, buf, sizeof(buf))) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ondula-log-test-XXXXXX";
    // mkdtemp fills in XXXXXX in place; the result is copied into path_ before tmpl goes out of
    // scope.
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Pipe {
  // Both ends are non-blocking, so reading an empty pipe or writing to a full one returns at once.
  Pipe() { EXPECT_EQ(::pipe2(fds, O_NONBLOCK | O_CLOEXEC), 0); }
  ~Pipe() {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  int fds[2] = {-1, -1};
};

TEST(Tee, ConsoleGetsEveryWriteAtOnceFileGetsCompletedLinesThenTheRestOnFlush) {
  TempDir dir;
  Pipe console;
  const fs::path file = dir.path() / "out.log";
  Tee tee(console.fds[1], file);
  // "first\nsec" puts "first\n" in the file and leaves "sec" pending; "ond\n" then completes
  // "second\n"; "tail" waits for flush.
  EXPECT_EQ(tee.write("first\nsec"), 9u);
  EXPECT_EQ(read_available(console.fds[0]), "first\nsec");
  EXPECT_EQ(read_file(file), "first\n");
  tee.write("ond\n");
  EXPECT_EQ(read_file(file), "first\nsecond\n");
  tee.write("tail");
  tee.flush();
  EXPECT_EQ(read_file(file), "first\nsecond\ntail");
  tee.close();
  tee.write("after close\n");  // the console stays open
  // The first read already took "first\nsec", so only the later writes remain. close ended the
  // file side alone.
  EXPECT_EQ(read_available(console.fds[0]), "ond\ntailafter close\n");
  EXPECT_EQ(read_file(file), "first\nsecond\ntail");
}

TEST(Tee, AppendsToAnExistingFile) {
  TempDir dir;
  const fs::path file = dir.path() / "same-second.log";
  // Two starts within one second share a file name, so the second must append.
  std::ofstream(file) << "earlier start\n";
  Pipe console;
  Tee tee(console.fds[1], file);
  tee.write("later start\n");
  EXPECT_EQ(read_file(file), "earlier start\nlater start\n");
}

TEST(Tee, AFailingSideNeverStopsTheOther) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  {
    // Console gone (nobody reads the pipe any more): the file still gets every line.
    Pipe console;
    ::close(console.fds[0]);
    console.fds[0] = -1;
    const fs::path file = dir.path() / "console-gone.log";
    Tee tee(console.fds[1], file);
    EXPECT_EQ(tee.write("one\n"), 4u);
    tee.write("two\n");
    EXPECT_EQ(read_file(file), "one\ntwo\n");
  }
  {
    // File side full (writes to /dev/full fail with ENOSPC): the console still gets every line.
    Pipe console;
    // /dev/full is not a regular file, so size_ starts at 0, and every write to it fails.
    Tee tee(console.fds[1], "/dev/full");
    EXPECT_EQ(tee.write("one\n"), 4u);
    tee.write("two\n");
    tee.flush();
    EXPECT_EQ(read_available(console.fds[0]), "one\ntwo\n");
  }
  {
    // A console nobody drains (full pipe): writes give up on the console, the file goes on.
    Pipe console;
    // 70000 bytes exceed the 64 KiB default pipe capacity on Linux, so the non-blocking write
    // stops with the pipe full.
    const std::string block(70000, 'x');
    ::write(console.fds[1], block.data(), block.size());  // fills the pipe
    const fs::path file = dir.path() / "console-stuck.log";
    Tee tee(console.fds[1], file);
    // The console descriptor is non-blocking here; make it blocking as a real console would be.
    ::fcntl(console.fds[1], F_SETFL, ::fcntl(console.fds[1], F_GETFL) & ~O_NONBLOCK);
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20; ++i)
      tee.write("still logged\n");
    // Waited for once, not twenty times.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    // 20 lines of 13 bytes: 260 bytes in the file.
    EXPECT_EQ(read_file(file).size(), 20 * std::string("still logged\n").size());
  }
}

TEST(Tee, ConstructorFailsWhenTheFileCannotBeOpened) {
  TempDir dir;
  Pipe console;
  // The parent directory does not exist, and O_CREAT creates no directories.
  EXPECT_THROW(Tee(console.fds[1], dir.path() / "missing" / "x.log"), std::system_error);
}

TEST(Tee, ConcurrentWritesKeepEachCallWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "threads.log";
  // /dev/null as the console, so only the file side is checked.
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  {
    Tee tee(null_fd, file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&tee, t] {
        // 4 threads write 300 lines each of 120 copies of their own letter: 1200 lines.
        const std::string line = std::string(120, static_cast<char>('a' + t)) + "\n";
        for (int i = 0; i < 300; ++i)
          tee.write(line);
      });
    }
    for (auto& th : threads)
      th.join();
  }
  ::close(null_fd);
  std::istringstream in(read_file(file));
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 120u);
    // Two letters in one line would mean two calls interleaved in the file.
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
    ++count;
  }
  EXPECT_EQ(count, 1200);
}

TEST(Tee, OwnLinesAreNeverGluedToAForeignUnfinishedLine) {
  TempDir dir;
  Pipe console;
  const fs::path file = dir.path() / "order.log";
  Tee tee(console.fds[1], file);
  tee.write("printf without newline");  // a C library's unfinished line
  tee.write_lines("[OSC OUT] /a 0.5 -> 127.0.0.1:7000 (IPv4 only)\n", LineKind::per_message);
  tee.write(", finished\n");
  // In the file, the own line goes first, and the foreign partial line waits in pending_ until ",
  // finished\n" completes it. The console keeps plain call order.
  EXPECT_EQ(read_file(file),
            "[OSC OUT] /a 0.5 -> 127.0.0.1:7000 (IPv4 only)\nprintf without newline, finished\n");
  EXPECT_EQ(read_available(console.fds[0]),
            "printf without newline[OSC OUT] /a 0.5 -> 127.0.0.1:7000 (IPv4 only)\n, finished\n");
}

// --- The log file's cap
// ---------------------------------------------------------------------------

DiskSpace gib(double free, double total) {
  // 1 << 30 bytes per GiB.
  return {static_cast<std::uint64_t>(free * (1 << 30)),
          static_cast<std::uint64_t>(total * (1 << 30))};
}

TEST(LogFile, PerMessageLinesStopAtTheSizeCapWithOneLineSayingSoEverythingElseGoesOn) {
  TempDir dir;
  const fs::path path = dir.path() / "cap.log";
  std::ofstream(path) << "an earlier start\n";  // 17 bytes already count
  // 100 GiB free of 200 keeps the disk check quiet, so only the size cap can stop lines.
  LogFile file(path, {.max_bytes = 40, .probe = [](int) { return gib(100, 200); }});
  file.append("[OSC OUT] /a\n", LineKind::per_message);  // 30 bytes
  file.append("[OSC OUT] /b\n", LineKind::per_message);  // 43: at the cap now
  // Size 43 is at or over 40, so this call drops /c and writes the notice instead.
  file.append("[OSC OUT] /c\n", LineKind::per_message);
  file.append("[Backend] LFO stopped.\n", LineKind::always);
  // Dropped without a second notice.
  file.append("[OSC IN] RECV  /ondula/speed  (1.0,)\n", LineKind::per_message);
  EXPECT_TRUE(file.capped());
  EXPECT_EQ(read_file(path),
            "an earlier start\n[OSC OUT] /a\n[OSC OUT] /b\n"
            "[WARN] The log file holds 0 MB, its cap (ONDULA_LOG_MAX_MB): per-message lines "
            "([OSC OUT], [OSC IN] RECV and routes) go to the console only from here on.\n"
            "[Backend] LFO stopped.\n");
}

TEST(LogFile, PerMessageLinesStopWhenTheDiskRunsLow) {
  struct Case {
    std::optional<DiskSpace> space;
    bool capped;
  } cases[] = {
      {gib(100, 200), false}, {gib(0.99, 10), true},  // under 1 GiB
      {gib(1.9, 100), true},                          // under 2 %
      {gib(2.1, 100), false},                         // 1 GiB and 2 % free
      {std::nullopt, false},                          // unknown: only the size cap holds
  };
  TempDir dir;
  int n = 0;
  // Each case opens a fresh file, so its first per-message append runs the probe, since
  // last_check_ is empty, and that verdict alone decides.
  for (const Case& c : cases) {
    const fs::path path = dir.path() / ("disk" + std::to_string(n++) + ".log");
    // Only probe is set; the limits stay at the defaults of 1 GiB and 2 %.
    LogFile file(path, {.probe = [&](int) { return c.space; }});
    file.append("[OSC OUT] /a\n", LineKind::per_message);
    file.append("[WARN] something\n", LineKind::always);
    EXPECT_EQ(file.capped(), c.capped) << n;
    const std::string text = read_file(path);
    EXPECT_EQ(text.find("[OSC OUT] /a\n") != std::string::npos, !c.capped) << n;
    // When capped, the notice leads the file: the per-message line was refused, and the always
    // line came after it.
    EXPECT_EQ(text.find("[WARN] The log file's disk has ") == 0, c.capped) << text;
    EXPECT_NE(text.find("[WARN] something\n"), std::string::npos) << n;
  }
}

TEST(LogFile, ALineCutShortByAFullDiskIsEndedBeforeTheNextOne) {
  // A file size limit makes the kernel write part of a line and refuse the rest, as a disk that
  // fills does; raising it again is the space coming back.
  TempDir dir;
  const fs::path path = dir.path() / "full.log";
  LogFile file(path);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  // SIGXFSZ is ignored so an over-limit write fails with EFBIG instead of ending the process.
  const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  small.rlim_cur = 20;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  file.append("first line\n", LineKind::always);              // 11 bytes: fits
  file.append("second line, cut short\n", LineKind::always);  // 9 bytes of it fit
  file.append("third line, refused\n", LineKind::always);     // nothing fits
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  ::signal(SIGXFSZ, old_handler);
  // 11 + 9 bytes fill the 20-byte limit, and "second li" ends without a newline, so mid_line_ is
  // set. The third write wrote nothing and left it set.
  EXPECT_EQ(read_file(path), "first line\nsecond li");
  file.append("fourth line\n", LineKind::always);
  // The newline write_locked prepends ends the cut-off line in the same write.
  EXPECT_EQ(read_file(path), "first line\nsecond li\nfourth line\n");
}

TEST(LogFile, TheCapFromTheEnvironment) {
  struct Case {
    std::optional<const char*> value;
    std::int64_t mb;  // -1: refused
  } cases[] = {
      {std::nullopt, 1024}, {"1", 1}, {"0", 0},    {"1048576", 1048576}, {"-1", -1},
      {"1048577", -1},      {"", -1}, {"1.5", -1}, {"ten", -1},          {" 5", -1},
  };
  for (const Case& c : cases) {
    // Each case sets or clears the variable in this process before parsing. The final unsetenv
    // restores the default for later tests.
    if (c.value) {
      ::setenv("ONDULA_LOG_MAX_MB", *c.value, 1);
    } else {
      ::unsetenv("ONDULA_LOG_MAX_MB");
    }
    if (c.mb >= 0) {
      EXPECT_EQ(log_max_mb_from_env(), c.mb) << c.value.value_or("unset");
    } else {
      try {
        log_max_mb_from_env();
        ADD_FAILURE() << *c.value << " was taken";
      } catch (const std::invalid_argument& e) {
        // The message quotes the raw value, such as the leading space of " 5".
        EXPECT_EQ(e.what(),
                  "ONDULA_LOG_MAX_MB must be a whole number of megabytes from 0 to "
                  "1048576, got '" +
                      std::string(*c.value) + "'");
      }
    }
  }
  ::unsetenv("ONDULA_LOG_MAX_MB");
}

TEST(LogDir, PerPlatformUnderHomeCreatedWithParents) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(log_dir(Platform::linux), home.path() / ".ondula" / "logs");
  // Windows takes the same branch as Linux.
  EXPECT_EQ(log_dir(Platform::windows), home.path() / ".ondula" / "logs");
  EXPECT_EQ(log_dir(Platform::macos), home.path() / "Library" / "Logs" / "Ondula");
  EXPECT_TRUE(fs::is_directory(home.path() / ".ondula" / "logs"));
  EXPECT_TRUE(fs::is_directory(home.path() / "Library" / "Logs" / "Ondula"));
  EXPECT_NO_THROW(log_dir(Platform::linux));  // an existing directory is fine

  std::ofstream(home.path() / "plain-file") << "x";
  ::setenv("HOME", (home.path() / "plain-file").c_str(), 1);
  EXPECT_THROW(log_dir(Platform::linux), fs::filesystem_error);
}

TEST(LogFileName, LocalDateAndTime) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  // Under UTC the stamp is 2025-01-31 23:59:59. Under "CET-1", one hour east of UTC, the same
  // instant falls on the next day.
  EXPECT_EQ(log_file_name(1738367999), "ondula-20250131-235959.log");
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(log_file_name(1738367999), "ondula-20250201-005959.log");
}

}  // namespace
}  // namespace ondula
