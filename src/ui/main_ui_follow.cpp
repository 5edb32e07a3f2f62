// The main window following the show state: each batch of changes, whoever wrote them (remote
// control, an effect recall, Link, tap, the window itself), makes the views it touches read the
// state again. Reading writes nothing back, so a batch never causes another.
#include <string_view>

#include "core/param_table.h"
#include "ui/main_ui.h"
#include "ui/panels/attributes_panel.h"
#include "ui/state_follower.h"
#include "ui/widgets.h"

namespace ondula {

void MainUI::follow_changes(const std::vector<Change>& batch) {
  bool rig = false;
  bool generator = false;
  bool badges = false;
  bool summary = false;
  for (const Change& change : batch) {
    const std::string_view address = change.address;
    if (address == kRigAddress) {
      rig = true;
    } else if (address.starts_with("/ondula/attr/")) {
      generator = true;
    } else if (address == "/ondula/running" || address.starts_with("/ondula/out/")) {
      if (address == "/ondula/out/targets") output_has_targets_ = change.value.truthy();
      badges = true;
      summary = true;
    } else if (address.starts_with("/ondula/remote/")) {
      summary = true;
    } else if (const ParamRow* row = find_global_param(address);
               row && row->scope == ParamScope::group) {
      generator = true;  // a global generator value: shown when nothing is selected
    }
  }
  // Each view on its own: one that fails to read says so and the others still follow.
  if (rig && widgets_.attributes_panel) {
    guarded([&] {
      if (widgets_.attributes_panel->follow_rig() == AttributesPanel::Kept::none)
        say_selection_cleared();
    });
    generator = true;
  }
  if (generator) guarded([&] { reload_generator(); });
  if (badges) refresh_out_status();
  if (summary) refresh_osc_summary();
}

void MainUI::follow_now() {
  if (follower_) follower_->follow_now();
}

}  // namespace ondula
