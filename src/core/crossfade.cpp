#include "core/crossfade.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace ondula {

Crossfade::Crossfade(double start, double seconds, std::vector<Source> from,
                     std::vector<double> held, std::vector<LookGroup> look)
    : start_(start),
      seconds_(seconds),
      from_(std::move(from)),
      held_(std::move(held)),
      look_(std::move(look)) {
  held_.resize(from_.size(), 0.0);
  now_ = held_;
}

double Crossfade::progress(double now) const {
  if (!(seconds_ > 0.0)) return 1.0;
  return std::clamp((now - start_) / seconds_, 0.0, 1.0);
}

void Crossfade::match(std::span<const Source> to) {
  // A path that appears twice among the sources: its last target is the one a controller
  // heard last, so that one counts.
  std::unordered_map<std::string_view, std::size_t> by_path;
  by_path.reserve(from_.size());
  for (std::size_t s = 0; s < from_.size(); ++s)
    by_path[from_[s].target.path] = s;
  std::vector<bool> taken(from_.size(), false);
  from_of_.assign(to.size(), kAdded);
  for (std::size_t k = 0; k < to.size(); ++k) {
    if (const auto it = by_path.find(to[k].target.path); it != by_path.end()) {
      from_of_[k] = static_cast<std::int32_t>(it->second);
      taken[it->second] = true;
    } else if (to[k].intensity) {
      from_of_[k] = kFromDark;
    }
  }
  dropped_.clear();
  for (std::size_t s = 0; s < from_.size(); ++s) {
    if (!taken[s] && by_path[from_[s].target.path] == s) dropped_.push_back(s);
  }
}

}  // namespace ondula
