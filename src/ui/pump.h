#pragma once

#include <QObject>
#include <exception>
#include <functional>

class QTimer;

namespace ondula {

// The publishing pump: a one-shot timer on the UI thread, re-armed after each tick, so the period
// is `period_ms` plus the tick's own duration and at most one tick is ever pending.
class Pump : public QObject {
  Q_OBJECT

 public:
  Pump(std::function<void()> tick, std::function<void(std::exception_ptr)> on_error,
       int period_ms = 50, QObject* parent = nullptr);

  // Arms the timer unless a tick is pending.
  void start();
  // Cancels the pending tick, if any.
  void stop();
  bool pending() const;
  // One tick: runs `tick`, re-arms the timer, then reports a failure of the tick.
  void pump_once();

 private:
  std::function<void()> tick_;
  std::function<void(std::exception_ptr)> on_error_;
  int period_ms_;
  QTimer* timer_;
};

}  // namespace ondula
