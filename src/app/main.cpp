// Entry point of the program: everything else lives in the libraries. Started with
// "--renderer" it is the visualizer's renderer child (see VisualizerProcManager).
#include <string_view>

#include "app/app_shell.h"
#include "renderer/run_visualizer.h"

int main(int argc, char** argv) {
  if (argc > 1 && std::string_view(argv[1]) == "--renderer")
    return ondula::renderer_main(argc, argv);
  return ondula::run_program(argc, argv);
}
