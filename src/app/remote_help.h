#pragma once

// The remote-control routes as the table of every route (core/param_table.h) gives them: what
// `ondula --help-remote` prints, the manual page's REMOTE CONTROL section and the README's route
// list all come from here, so none of them can miss a route.

#include <string>
#include <vector>

namespace ondula {

struct RouteHelp {
  std::string route;  // "/ondula/master/speed f", "/ondula/attr/GROUP/N/KEY"
  std::string help;   // one sentence, then the unit, the range and what else takes it
};

// Every route that takes a write, global ones first, then the per-group and per-target forms and
// the keys that only groups and targets have.
std::vector<RouteHelp> remote_routes();

// --help-remote: a heading, then one line per route.
std::string remote_help_text();

}  // namespace ondula
