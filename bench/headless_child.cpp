#include "headless_child.h"

#include <QCoreApplication>
#include <vector>

#include "app/remote_settings.h"
#include "app/startup.h"
#include "logging/fault_dumps.h"

namespace ondula::bench {

int run_headless_child(int argc, char** argv, int first_option, HeadlessProgram::Config config) {
  install_fault_dumps_if_requested();
  // The options after the benchmark's own arguments, as the program reads its command line.
  std::vector<const char*> args = {argv[0]};
  for (int i = first_option; i < argc; ++i)
    args.push_back(argv[i]);
  const ParsedArguments parsed = parse_arguments(static_cast<int>(args.size()), args.data());
  config.output = read_output_settings(parsed.options);
  // The web server only when the benchmark's options ask for it (--http), and never announced.
  if (parsed.options.http) {
    config.remote.http_port = read_remote_settings(parsed.options).http_port;
    config.remote.web_page = !parsed.options.no_web;
  }
  prepare_process(parsed.options, build_platform(), log_max_mb_from_env());
  int qt_argc = 1;
  QCoreApplication app(qt_argc, argv);
  HeadlessProgram program(std::move(config));
  program.build();
  return program.exec();
}

}  // namespace ondula::bench
