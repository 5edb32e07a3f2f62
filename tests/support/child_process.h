#pragma once

// Runs a program as a child process with its stdout and stderr captured apart, in a home
// directory of its own where its log files can be read.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ondula::test {

struct ChildSpec {
  std::string path;
  std::vector<std::string> args;
  // Changes to the inherited environment: a value sets the variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env;
};

class Child {
 public:
  explicit Child(const ChildSpec& launch);
  ~Child();  // kills the child if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // Reads output until `done(out, err)` holds or the time is up; false on time-out or exit.
  bool read_until(const std::function<bool(const std::string& out, const std::string& err)>& done,
                  std::chrono::milliseconds timeout);
  void send_signal(int sig);
  // Waits for the end (reading the rest of the output); false on time-out.
  bool wait(std::chrono::milliseconds timeout);

  pid_t pid() const { return pid_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  int exit_code() const { return exit_code_; }      // -1 unless it exited normally
  int term_signal() const { return term_signal_; }  // 0 unless a signal ended it

 private:
  // One round of reading, at most `wait_ms`; false when both streams are closed.
  bool pump(int wait_ms);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  int exit_code_ = -1;
  int term_signal_ = 0;
  bool reaped_ = false;
};

// A fresh directory to serve as a child's HOME, removed with its content at the end.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // The log files written under it (~/.ondula/logs), and the text of all of them.
  std::vector<std::filesystem::path> log_files() const;
  std::string log_text() const;

 private:
  std::filesystem::path path_;
};

std::string read_text(const std::filesystem::path& file);

}  // namespace ondula::test
