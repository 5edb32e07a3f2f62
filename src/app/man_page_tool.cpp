// Build tool: writes the manual page ondula(1) to the file named by its one argument.
#include <cstdio>
#include <fstream>

#include "app/man_page.h"
#include "core/version.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ondula_man_page OUTPUT\n");
    return 2;
  }
  // The page carries the version this build writes into the program.
  const auto record = ondula::builtin_version_record();
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << ondula::man_page(record ? record->version : "0.0.0.dev");
  out.close();
  if (!out) {
    std::fprintf(stderr, "ondula_man_page: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
