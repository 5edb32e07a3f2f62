#include "ui/tempo_strip.h"

#include <fmt/format.h>

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <tuple>

#include "base/console.h"
#include "core/backend.h"
#include "ui/controls.h"
#include "ui/field_keys.h"
#include "ui/intensity_master.h"
#include "ui/number_field.h"
#include "ui/state_follower.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace ondula {
namespace {

// The share of a beat the light stays lit.
constexpr double kLitShare = 0.2;

QString bpm_text(double bpm) {
  return QString::fromStdString(fmt::format("{:.1f}", bpm));
}

QString peers_text(std::size_t peers) {
  return QString::fromStdString(fmt::format("{} {}", peers, peers == 1 ? "peer" : "peers"));
}

}  // namespace

BeatLight::BeatLight(QWidget* parent) : QWidget(parent) {
  setFixedSize(16, 16);
  setToolTip("The beat: lit at the start of each beat, orange on the bar's first");
}

void BeatLight::show_beat(double beat) {
  const double whole = std::floor(beat);
  const bool lit = beat - whole < kLitShare;
  const bool downbeat = lit && std::fmod(whole, BeatClock::kBarBeats) == 0.0;
  if (lit == lit_ && downbeat == downbeat_) return;
  lit_ = lit;
  downbeat_ = downbeat;
  update();
}

void BeatLight::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(kColorLine));
  p.setBrush(QColor(!lit_ ? kColorCard : downbeat_ ? kColorAccent : kColorText));
  p.drawEllipse(QRectF(1.5, 1.5, width() - 3.0, height() - 3.0));
}

TempoStrip::TempoStrip(Backend& backend, QWidget* parent)
    : QFrame(parent), backend_(backend), beat_timer_(new QTimer(this)), follower_(nullptr) {
  set_style_name(this, "card");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(16, 2, 16, 8);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(4);

  // Row 0: the masters, each a slider with a number field that takes a typed value. An arrow
  // steps by `step`, so the round values (0.5x, 50 %) are one key press from each other.
  const auto add_master = [&](int column, const char* text, double to, const NumberFormat& form) {
    auto* slider = new FloatSlider(0.0, to, 0.001, this);
    slider->setSingleStep(static_cast<int>(std::lround(form.step / 0.001)));
    grid->addWidget(label_for(text, slider, this), 0, column, Qt::AlignRight | Qt::AlignVCenter);
    slider->setMinimumWidth(120);
    grid->addWidget(slider, 0, column + 1);
    auto* field = new NumberField(slider, form, this);
    field->setMinimumWidth(char_width(field, 7));
    set_accessible_name(field, QString(text) + " value");
    grid->addWidget(field, 0, column + 2);
    return std::pair{QPointer<FloatSlider>(slider), QPointer<NumberField>(field)};
  };
  std::tie(widgets_.master_speed, widgets_.master_speed_value) =
      add_master(0, "Master speed", Backend::kMaxMasterSpeed,
                 {.decimals = 2, .step = 0.05, .suffix = "\u00d7"});
  // Master size reads in percent, as its row of the table says it.
  std::tie(widgets_.master_size, widgets_.master_size_value) =
      add_master(3, "Master size", 100.0, {.decimals = 0, .step = 5.0, .suffix = " %"});
  connect(widgets_.master_speed, &FloatSlider::edited, this,
          [this](double value) { guarded([&] { backend_.set_master_speed(value); }); });
  connect(widgets_.master_size, &FloatSlider::edited, this,
          [this](double value) { guarded([&] { backend_.set_master_size(value / 100.0); }); });
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(4, 1);

  // Row 1: the tempo and Link.
  auto* tempo = new QHBoxLayout;
  tempo->setSpacing(8);
  widgets_.bpm = new QLineEdit(this);
  widgets_.bpm->setFixedWidth(char_width(widgets_.bpm, 6));
  widgets_.bpm->setToolTip("Tempo, 20 to 300 BPM: type it and press Enter");
  connect(widgets_.bpm, &QLineEdit::editingFinished, this,
          [this] { guarded([this] { apply_bpm_text(); }); });
  // A tempo is a number: T taps while the operator is in the field, and Esc gives up the typing.
  give_letters_to_window(widgets_.bpm, [this] {
    widgets_.bpm->setModified(false);
    show_bpm(backend_.real("/ondula/bpm"));
  });
  widgets_.tap = new QPushButton("Tap", this);
  widgets_.tap->setToolTip("Tap tempo (key T): the tempo of your last taps, each on a beat");
  widgets_.tap->setFocusPolicy(Qt::NoFocus);  // the field keeps the focus it has
  connect(widgets_.tap, &QPushButton::clicked, this, [this] { guarded([this] { tap(); }); });
  // In the whole window; a text field being typed in keeps its letters.
  auto* tap_key = new QShortcut(QKeySequence(Qt::Key_T), this);
  tap_key->setContext(Qt::WindowShortcut);
  connect(tap_key, &QShortcut::activated, this, [this] { guarded([this] { tap(); }); });
  widgets_.beat = new BeatLight(this);
  widgets_.link = new QCheckBox("Link", this);
  widgets_.link->setToolTip("Ableton Link: tempo and beat follow the session of the local network");
  connect(widgets_.link, &QCheckBox::clicked, this, [this](bool on) {
    guarded([&] {
      backend_.set_link_enabled(on);
      show_peers(backend_.link_peers());
    });
  });
  widgets_.peers = new QLabel(this);
  tempo->addWidget(label_for("Tempo", widgets_.bpm, this));
  tempo->addWidget(widgets_.bpm);
  tempo->addWidget(new QLabel("BPM", this));
  tempo->addWidget(widgets_.tap);
  tempo->addWidget(widgets_.beat);
  tempo->addSpacing(16);
  tempo->addWidget(widgets_.link);
  tempo->addWidget(widgets_.peers);
  // The intensity master and the blackout, a widget of their own, on the same row.
  tempo->addSpacing(16);
  widgets_.intensity = new IntensityMaster(backend_, this);
  tempo->addWidget(widgets_.intensity, 1);
  tempo->addStretch(0);
  grid->addLayout(tempo, 1, 0, 1, 6);

  // Link speaks on its own thread: its events are queued to this one.
  backend_.set_link_listener({
      .peers =
          [this](std::size_t n) {
            QMetaObject::invokeMethod(
                this, [this, n] { show_peers(n); }, Qt::QueuedConnection);
          },
      .tempo =
          [this](double bpm) {
            QMetaObject::invokeMethod(
                this, [this, bpm] { show_bpm(bpm); }, Qt::QueuedConnection);
          },
  });

  // The masters, the tempo and Link follow their changes, whoever writes them.
  follower_ = new StateFollower(
      backend_,
      [this](const std::vector<Change>& batch) {
        const bool mine = std::ranges::any_of(batch, [](const Change& change) {
          return change.address.starts_with("/ondula/master/") || change.address == "/ondula/bpm" ||
                 change.address.starts_with("/ondula/link");
        });
        if (mine) guarded([this] { refresh(); });
      },
      this);
  connect(beat_timer_, &QTimer::timeout, this,
          [this] { guarded([this] { widgets_.beat->show_beat(backend_.beat_now()); }); });
  refresh();
  beat_timer_->start(kBeatPollMs);
}

TempoStrip::~TempoStrip() {
  // The BPM field losing the focus as it goes would still apply its text to a strip half gone.
  disconnect_children(this);
  delete follower_;                // unsubscribes: no batch comes after
  backend_.set_link_listener({});  // waits for a call in progress; none comes after
}

void TempoStrip::refresh() {
  show_masters();
  show_bpm(backend_.real("/ondula/bpm"));
  widgets_.link->setChecked(backend_.flag("/ondula/link"));
  show_peers(backend_.link_peers());
}

void TempoStrip::show_masters() {
  // The field beside each slider follows it; one being typed in keeps what is typed.
  if (!widgets_.master_speed->isSliderDown())
    widgets_.master_speed->set_value(backend_.real("/ondula/master/speed"));
  if (!widgets_.master_size->isSliderDown())
    widgets_.master_size->set_value(backend_.real("/ondula/master/size") * 100.0);
}

void TempoStrip::show_bpm(double bpm) {
  if (widgets_.bpm->hasFocus() && widgets_.bpm->isModified()) return;  // being typed
  widgets_.bpm->setText(bpm_text(bpm));
  widgets_.bpm->setModified(false);
}

void TempoStrip::show_peers(std::size_t peers) {
  widgets_.peers->setText(backend_.flag("/ondula/link") ? peers_text(peers) : QString());
  widgets_.peers->setVisible(!widgets_.peers->text().isEmpty());
}

void TempoStrip::apply_bpm_text() {
  // Leaving the field without an edit sends nothing: the session's tempo, shown rounded, stays.
  if (!widgets_.bpm->isModified()) return;
  widgets_.bpm->setModified(false);
  try {
    backend_.set_bpm(widgets_.bpm->text().toStdString());
  } catch (const std::invalid_argument& e) {
    console_line(fmt::format("[UI] Tempo not changed: {}", e.what()));
  }
  show_bpm(backend_.real("/ondula/bpm"));
}

void TempoStrip::tap() {
  if (const auto bpm = backend_.tap_tempo()) show_bpm(*bpm);
}

}  // namespace ondula
