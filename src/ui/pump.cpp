#include "ui/pump.h"

#include <QTimer>

namespace ondula {

Pump::Pump(std::function<void()> tick, std::function<void(std::exception_ptr)> on_error,
           int period_ms, QObject* parent)
    : QObject(parent),
      tick_(std::move(tick)),
      on_error_(std::move(on_error)),
      period_ms_(period_ms),
      timer_(new QTimer(this)) {
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, &Pump::pump_once);
}

void Pump::start() {
  if (!timer_->isActive()) timer_->start(period_ms_);
}

void Pump::stop() {
  timer_->stop();
}

bool Pump::pending() const {
  return timer_->isActive();
}

void Pump::pump_once() {
  std::exception_ptr failure;
  try {
    if (tick_) tick_();
  } catch (...) {
    failure = std::current_exception();  // reported below, once the next tick is armed
  }
  timer_->start(period_ms_);
  if (failure && on_error_) on_error_(failure);
}

}  // namespace ondula
