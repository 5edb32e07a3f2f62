// The panels the main window hosts: the attribute routing panel in the "Attributes" section and
// the OSC setup panel in the OSC setup window.
#include <QVBoxLayout>
#include <QWidget>

#include "effects/template_book.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"
#include "ui/panels/osc_panel.h"

namespace ondula {

void MainUI::build_attributes_panel(QWidget* content, QVBoxLayout* layout) {
  widgets_.attributes_panel = new AttributesPanel(
      content, backend_, [this] { refresh_visualizer_tracks(); },
      [this](const std::vector<std::string>& uids, const std::optional<std::string>& active,
             const std::optional<ParamSet>& first_params) {
        on_attributes_selection_changed(uids, active, first_params);
      });
  if (!hooks_.templates_file.empty()) {
    templates_ = std::make_unique<TemplateBook>(hooks_.templates_file);
    templates_->load();  // a broken file is said and kept aside; the built-ins stay
    widgets_.attributes_panel->set_templates(templates_->all());
  }
  layout->addWidget(widgets_.attributes_panel, 1);
}

void MainUI::build_osc_panel(QWidget* window, QVBoxLayout* layout) {
  layout->addWidget(new OscPanel(
      window, backend_, [this] { refresh_out_status(); }, [this] { refresh_osc_summary(); },
      templates_.get(),
      [this] {
        if (widgets_.attributes_panel && templates_)
          widgets_.attributes_panel->set_templates(templates_->all());
      }));
}

}  // namespace ondula
