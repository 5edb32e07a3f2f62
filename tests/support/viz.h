#pragma once

// Shared by the visualizer tests: an OSC target record, and waiting on the event loop.

#include <QTest>
#include <functional>
#include <string>

#include "model/attributes.h"

namespace ondula::test {

inline TargetRecord osc(const std::string& path) {
  return {{"type", "osc"}, {"path", path}};
}

// Turns the event loop until `done` holds or `ms` milliseconds have passed.
inline bool wait_for(const std::function<bool()>& done, int ms = 3000) {
  for (int waited = 0; waited < ms && !done(); waited += 10)
    QTest::qWait(10);
  return done();
}

}  // namespace ondula::test
