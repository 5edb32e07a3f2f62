#pragma once

namespace ondula {

// Runs `fn` and ignores any failure: for optional and cosmetic steps whose failure changes
// nothing the operator needs to know, so the window stays usable.
template <typename Fn>
void quietly(Fn&& fn) {
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace ondula
