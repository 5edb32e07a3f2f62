#pragma once

#include <QFrame>
#include <QString>

class QLabel;

namespace ondula {

// The OSC output as the badge says it: switched off; on but nothing goes (the output thread is
// stopped, or it sent nothing since the last reading); on and messages going out.
enum class OscOutState { off, idle, sending };

// The strip of status badges at the top of the main window: OSC output and LFO state, then the
// output's health as the output thread counts it (ticks and messages per second), whether
// remote control listens, that the output has no targets while that lasts, and the last warning
// for a while.
class StatusBar : public QFrame {
  Q_OBJECT

 public:
  explicit StatusBar(QWidget* parent = nullptr);

  // "OSC OUT: OFF", "OSC OUT: IDLE" or "OSC OUT: SENDING".
  void set_osc(OscOutState state);
  void set_lfo(bool running);
  // "Output: 20.0 ticks/s, 1280 msg/s", or "Output: idle" while the output thread is stopped.
  void show_output(bool running, double ticks_per_s, double messages_per_s);
  // "Remote: listening on 8000" or "Remote: off (reason)".
  void show_remote(bool listening, long long port, const QString& off_reason);
  // The last warning; an empty text hides it.
  void show_warning(const QString& line);
  // Every destination of the output, one a line with its form: the OSC OUT badge's tooltip.
  void show_destinations(const QString& lines);
  // While the output runs with nothing to send: one line saying where targets come from.
  void show_no_targets(bool no_targets);

  const QLabel* osc_badge() const { return osc_badge_; }
  const QLabel* lfo_badge() const { return lfo_badge_; }
  const QLabel* output_label() const { return output_label_; }
  const QLabel* remote_label() const { return remote_label_; }
  const QLabel* warning_label() const { return warning_label_; }
  const QLabel* no_targets_label() const { return no_targets_label_; }

 private:
  QLabel* osc_badge_;
  QLabel* lfo_badge_;
  QLabel* output_label_;
  QLabel* remote_label_;
  QLabel* warning_label_;
  QLabel* no_targets_label_;
};

}  // namespace ondula
