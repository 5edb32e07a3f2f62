#pragma once

// Where a phone finds the page that runs the show, as the program's web server has it.

#include <string>

namespace ondula {

struct PhonePage {
  std::string url;  // "http://192.168.1.20:8080/remote/"; empty while the page is off
  std::string off;  // why it is off: "--no-web", "--http 0", "cannot listen on ..."
};

}  // namespace ondula
