/*
 * Compresses a list of target references into one line by walking it once. Each uid whose number
 * directly follows the previous uid of the same group is merged into a run. A run's first uid is
 * written when the run starts, and its last number is appended only when the run closes.
 */
#include "model/selection_summary.h"

#include <charconv>
#include <optional>
#include <string_view>

namespace ondula {
namespace {

struct UidParts {
  std::string_view group;
  long number;
};

// "GROUP#n" with n a whole number from 1; nothing for any other text.
std::optional<UidParts> split_uid(std::string_view uid) {
  // Splits at the last '#', so "FX#A#2" gives group "FX#A" and number 2. A '#' at the start or the
  // end gives nothing.
  const std::size_t hash = uid.rfind('#');
  if (hash == std::string_view::npos || hash == 0 || hash + 1 == uid.size()) return std::nullopt;
  long number = 0;
  const char* begin = uid.data() + hash + 1;
  const char* end = uid.data() + uid.size();
  const auto [stop, error] = std::from_chars(begin, end, number);
  // from_chars must consume the whole tail, so "x" and "2a" fail, and numbers below 1, such as 0
  // or -3, are refused.
  if (error != std::errc() || stop != end || number < 1) return std::nullopt;
  return UidParts{uid.substr(0, hash), number};
}

}  // namespace

std::string selection_summary(const std::vector<std::string>& uids) {
  std::string out;
  std::optional<UidParts> run;  // the run being written: its group and its last number
  long run_first = 0;
  const auto close_run = [&] {
    // A run of one uid gets no suffix; DIMMER#1 through DIMMER#4 gains "-#4" here.
    if (run && run->number != run_first) out += "-#" + std::to_string(run->number);
    run.reset();
  };
  for (const std::string& uid : uids) {
    const std::optional<UidParts> parts = split_uid(uid);
    // Only a uid exactly one above the run's last number extends it, so "DIMMER#9" followed by
    // "DIMMER#8" starts a new run.
    if (parts && run && parts->group == run->group && parts->number == run->number + 1) {
      run->number = parts->number;
      continue;
    }
    close_run();
    if (!out.empty()) out += ',';
    out += uid;
    // A reference that is not a uid is written as it is and leaves no run open.
    if (parts) {
      run = parts;
      run_first = parts->number;
    }
  }
  close_run();
  out += " (" + std::to_string(uids.size()) + (uids.size() == 1 ? " target)" : " targets)");
  return out;
}

}  // namespace ondula
