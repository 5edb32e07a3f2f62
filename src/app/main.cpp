// Entry point of the program: everything else lives in the libraries.
#include "app/app_shell.h"

int main(int argc, char** argv) {
  return ondula::run_program(argc, argv);
}
