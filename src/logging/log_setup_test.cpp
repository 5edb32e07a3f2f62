// The pieces of the log capture that run in-process. Installing the capture itself is tested in a
// child process (tests/ui/log_capture_test.cpp), since it takes over the process's stdout/stderr.
#include "logging/log_setup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "logging/log_capture.h"

namespace ondula {
namespace {

namespace fs = std::filesystem;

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
  while ((n = ::read(fd, buf, sizeof(buf))) > 0)
    out.append(buf, static_cast<std::size_t>(n));
  return out;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ondula-log-test-XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Pipe {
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
  EXPECT_EQ(read_available(console.fds[0]), "ond\ntailafter close\n");
  EXPECT_EQ(read_file(file), "first\nsecond\ntail");
}

TEST(Tee, AppendsToAnExistingFile) {
  TempDir dir;
  const fs::path file = dir.path() / "same-second.log";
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
    Tee tee(console.fds[1], "/dev/full");
    EXPECT_EQ(tee.write("one\n"), 4u);
    tee.write("two\n");
    tee.flush();
    EXPECT_EQ(read_available(console.fds[0]), "one\ntwo\n");
  }
  {
    // A console nobody drains (full pipe): writes give up on the console, the file goes on.
    Pipe console;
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
    EXPECT_EQ(read_file(file).size(), 20 * std::string("still logged\n").size());
  }
}

TEST(Tee, ConstructorFailsWhenTheFileCannotBeOpened) {
  TempDir dir;
  Pipe console;
  EXPECT_THROW(Tee(console.fds[1], dir.path() / "missing" / "x.log"), std::system_error);
}

TEST(Tee, ConcurrentWritesKeepEachCallWhole) {
  TempDir dir;
  const fs::path file = dir.path() / "threads.log";
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  {
    Tee tee(null_fd, file);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&tee, t] {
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
    ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << line;
    ++count;
  }
  EXPECT_EQ(count, 1200);
}

TEST(LogDir, PerPlatformUnderHomeCreatedWithParents) {
  TempDir home;
  ::setenv("HOME", home.path().c_str(), 1);
  EXPECT_EQ(log_dir(Platform::linux), home.path() / ".ondula" / "logs");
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
  EXPECT_EQ(log_file_name(1738367999), "ondula-20250131-235959.log");
  ::setenv("TZ", "CET-1", 1);
  ::tzset();
  EXPECT_EQ(log_file_name(1738367999), "ondula-20250201-005959.log");
}

}  // namespace
}  // namespace ondula
