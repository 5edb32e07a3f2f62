#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace ondula {

// Brings SIGINT, SIGTERM and SIGHUP to the UI thread, so each runs the one close sequence: the
// signal handler only writes one byte into a self-pipe, and a socket notifier on the event loop
// runs `on_interrupt` between event-loop steps. Never runs the callback inside the signal context.
// One instance at a time; the previous handlers are restored when it goes.
class InterruptNotifier : public QObject {
  Q_OBJECT

 public:
  explicit InterruptNotifier(std::function<void()> on_interrupt, QObject* parent = nullptr);
  ~InterruptNotifier() override;

  // False when the handler could not be installed (the program then runs without it).
  bool installed() const { return installed_; }

 private:
  void drain();

  std::function<void()> on_interrupt_;
  QSocketNotifier* notifier_ = nullptr;
  int pipe_[2] = {-1, -1};
  bool installed_ = false;
};

}  // namespace ondula
