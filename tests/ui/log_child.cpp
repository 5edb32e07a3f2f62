// A child process for the log-capture tests: the program's own process preparation, then writes
// to stdout, stderr and the log records, or fails the way the first argument asks.
#include <signal.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "app/startup.h"
#include "base/console.h"
#include "logging/fault_dumps.h"
#include "logging/log_file.h"
#include "logging/log_setup.h"

int main(int argc, char** argv) {
  using namespace ondula;
  install_fault_dumps_if_requested();
  prepare_process(parse_arguments(argc, argv).options, build_platform(), log_max_mb_from_env());
  std::string mode = "print";  // the first argument that is not an option
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]).rfind("--", 0) != 0) {
      mode = argv[i];
      break;
    }
  }
  if (mode == "print") {
    console_line("line on stdout");
    std::fprintf(stderr, "line on stderr\n");
    std::printf("printf without newline");  // C stdio, completed at exit
    get_logger("child")->debug("a debug record");
    get_logger("child")->info("an info record");
    // A child process writes through the same descriptors and sees the fault-dump request.
    std::fflush(stdout);
    if (std::system("echo \"grandchild fault dumps=$ONDULA_FAULT_DUMPS\"") != 0) return 3;
    return 0;
  }
  if (mode == "volume") {
    console_line("[OSC OUT] /a 0.5 -> 127.0.0.1:7000 (IPv4 only)", LineKind::per_message);
    console_line("[Backend] LFO stopped.");
    return 0;
  }
  if (mode == "throw") throw std::runtime_error("boom from the main thread");
  if (mode == "segv") {
    console_line("before the fault");
    ::raise(SIGSEGV);
  }
  return 0;
}
