// Entry point of the program: everything else lives in the libraries. Started with
// "--renderer" it is the visualizer's renderer child (see VisualizerProcManager).
#include <string_view>

#include "app/app_shell.h"
#include "logging/fault_dumps.h"
#include "renderer/run_visualizer.h"

int main(int argc, char** argv) {
  // A child started by this program asks for fault dumps through its environment. The renderer
  // child writes no log file of its own: its descriptors are its parent's captured ones.
  ondula::install_fault_dumps_if_requested();
  if (argc > 1 && std::string_view(argv[1]) == "--renderer")
    return ondula::renderer_main(argc, argv);
  return ondula::run_program(argc, argv);
}
