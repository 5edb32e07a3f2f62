#pragma once

// OLA's daemon (Debian's ola package, olad 0.10.9) as a real controller: its OSC input plugin
// alone, on a free UDP port, patched to universe 1, whose levels are read back from olad's web
// server.
//
// olad switches on network plugins (Art-Net, E1.31, ...) on every interface it sees, and runs on
// built-in defaults with all of them when it cannot read its config folder. So the fixture first
// moves the test's thread into a network namespace of its own (root only) with nothing but the
// loopback interface, writes a config folder that enables the OSC plugin alone, checks that
// olad's user can read it, and only then starts olad. It skips the test, saying why, where any of
// that cannot be done. Whatever should reach olad must be started from the test's thread after
// SetUp: threads and processes started before stay outside the namespace.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace ondula::test {

// A port of `type` (SOCK_DGRAM, SOCK_STREAM) free on 127.0.0.1 at the moment of asking.
int free_port(int type);

// The levels of universe `u` from olad's web server on `http_port`, or nothing when it does not
// answer.
std::optional<std::vector<int>> fetch_dmx(int http_port, int u);

class OladTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Where olad's OSC input listens (127.0.0.1).
  int osc_port() const { return osc_port_; }
  // Universe 1 as olad holds it now.
  std::optional<std::vector<int>> universe() const { return fetch_dmx(http_port_, 1); }
  // A folder of the test's own, removed at the end.
  const std::filesystem::path& root() const { return root_; }

 private:
  std::vector<std::string> as_olad(std::vector<std::string> command) const;

  std::filesystem::path root_;
  std::filesystem::path conf_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  int osc_port_ = 0;
  int http_port_ = 0;
  int rpc_port_ = 0;
  std::optional<Child> olad_;
};

}  // namespace ondula::test
