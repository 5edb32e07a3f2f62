#pragma once

#include <QFrame>
#include <QPointer>
#include <cstddef>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

namespace ondula {

class Backend;
class FloatSlider;
class IntensityMaster;
class NumberField;
class StateFollower;

// A light that flashes at the start of every beat, in the accent colour on the bar's first beat.
class BeatLight : public QWidget {
  Q_OBJECT

 public:
  explicit BeatLight(QWidget* parent = nullptr);
  // Lit during the first part of each beat; repaints only when what it shows changes.
  void show_beat(double beat);
  bool lit() const { return lit_; }
  bool downbeat() const { return downbeat_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool lit_ = false;
  bool downbeat_ = false;
};

// The masters and the musical time of the main window: the master speed and size sliders with
// their number fields, the tempo (a BPM field, the Tap button and its key T, the beat light) and
// Link with its number of peers. A thin view: every value is the backend's and every edit goes
// straight to it; remote control, effects, Link and tap change the same values, and the strip
// follows their changes (StateFollower). Only the beat light looks at the clock, to flash.
//
// UI thread only. Link's events arrive on Link's thread and come over through queued calls; the
// destructor drops the backend's Link listener first, so none reaches a strip that is gone. The
// backend must outlive the strip.
class TempoStrip : public QFrame {
  Q_OBJECT

 public:
  explicit TempoStrip(Backend& backend, QWidget* parent = nullptr);
  ~TempoStrip() override;

  struct Widgets {
    QPointer<FloatSlider> master_speed;
    QPointer<NumberField> master_speed_value;  // the field beside the slider
    QPointer<FloatSlider> master_size;
    QPointer<NumberField> master_size_value;  // in percent
    QPointer<QLineEdit> bpm;
    QPointer<QPushButton> tap;
    QPointer<BeatLight> beat;
    QPointer<QCheckBox> link;
    QPointer<QLabel> peers;
    QPointer<IntensityMaster> intensity;
  };
  const Widgets& widgets() const { return widgets_; }

  // Reads the backend into every control the operator is not holding or typing in.
  void refresh();
  // The BPM field's text to the backend when the operator changed it; a tempo it refuses is
  // said in one "[UI]" line and the field shows the tempo again.
  void apply_bpm_text();
  void tap();

  static constexpr int kBeatPollMs = 30;

 private:
  void show_bpm(double bpm);
  void show_peers(std::size_t peers);
  void show_masters();

  Backend& backend_;
  Widgets widgets_;
  QTimer* beat_timer_;
  StateFollower* follower_;
};

}  // namespace ondula
