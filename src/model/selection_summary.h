#pragma once

#include <string>
#include <vector>

namespace ondula {

// A selection of target uids in a few words: runs of consecutive targets of one group, in the
// selection's order, then the count, e.g. "DIMMER#1-#64 (64 targets)" or
// "DIMMER#1-#4,RED#2 (5 targets)". A reference that is not a uid (a path) stands as it is.
std::string selection_summary(const std::vector<std::string>& uids);

}  // namespace ondula
