// The content the main window hosts: the generator controls, the attribute routing panel and the
// OSC setup panel. Until those exist, the sections and the OSC setup window stay empty.
#include <QVBoxLayout>
#include <QWidget>

#include "ui/main_ui.h"

namespace ondula {

void MainUI::_generator_section(QWidget*, QVBoxLayout*) {}

void MainUI::_build_attributes_panel(QWidget*, QVBoxLayout*) {}

void MainUI::_build_osc_panel(QWidget*, QVBoxLayout*) {}

}  // namespace ondula
