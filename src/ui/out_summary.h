#pragma once

// How the window names the output's destinations: the header's short text and the list, each with
// the form it takes a tick in, for a tooltip. Qt-free, so the words are checked without a window.

#include <string>
#include <vector>

#include "core/out_target.h"

namespace ondula {

// "127.0.0.1:7000" for one destination, "→ 3 destinations" for several.
std::string out_destinations_short(const std::vector<OutDestination>& destinations);

// What a destination of `form` receives, in words: "per message", "OSC bundles", "universe blobs",
// or for OutForm::follow what the output's own settings give, "as the output: per message".
std::string out_form_words(OutForm form, bool output_bundles, bool universe_blobs);

// One line per destination, "127.0.0.1:7000 (as the output: OSC bundles)", in the output's order.
std::string out_destinations_tooltip(const std::vector<OutDestination>& destinations,
                                     bool output_bundles, bool universe_blobs);

}  // namespace ondula
