#include "ui/out_summary.h"

#include <fmt/format.h>

namespace ondula {

std::string out_destinations_short(const std::vector<OutDestination>& destinations) {
  if (destinations.size() == 1)
    return fmt::format("{}:{}", destinations.front().host, destinations.front().port);
  return fmt::format("\u2192 {} destinations", destinations.size());
}

std::string out_form_words(OutForm form, bool output_bundles, bool universe_blobs) {
  switch (form) {
    case OutForm::message:
      return "per message";
    case OutForm::bundle:
      return "OSC bundles";
    case OutForm::blob:
      return "universe blobs";
    case OutForm::follow:
      break;
  }
  // A destination that follows the output takes the blobs when they are on, else the messages in
  // the output's packing (as the tick picks its plan).
  if (universe_blobs) return "as the output: universe blobs";
  return output_bundles ? "as the output: OSC bundles" : "as the output: per message";
}

std::string out_destinations_tooltip(const std::vector<OutDestination>& destinations,
                                     bool output_bundles, bool universe_blobs) {
  std::string text;
  for (const OutDestination& d : destinations) {
    if (!text.empty()) text += '\n';
    text += fmt::format("{}:{} ({})", d.host, d.port,
                        out_form_words(d.form, output_bundles, universe_blobs));
  }
  return text;
}

}  // namespace ondula
