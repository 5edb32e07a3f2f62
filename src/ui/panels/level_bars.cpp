#include "ui/panels/level_bars.h"

#include <QColor>
#include <QGuiApplication>
#include <QListView>
#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "core/backend.h"
#include "ui/panels/target_list_model.h"
#include "ui/theme.h"

namespace ondula {

namespace {

// Whether what this paint may change of `line` lies within `bar`: the paint engine's clip (the
// region being painted, in device pixels) against the rectangles mapped the same way. No clip
// known: the whole line is painted.
bool only_bar_painted(const QPainter* painter, const QRect& line, const QRect& bar) {
  const QPaintEngine* engine = painter->paintEngine();
  if (!engine) return false;
  const QRegion clip = engine->systemClip();
  if (clip.isEmpty()) return false;
  const QTransform& to_device = painter->deviceTransform();
  return to_device.mapRect(bar).contains((clip & to_device.mapRect(line)).boundingRect());
}

}  // namespace

QRect LevelBarDelegate::bar_rect(const QRect& line) {
  const int width = std::min(kBarWidth, line.width() / 3);
  return {line.right() - width - 4, line.top() + 3, width, std::max(2, line.height() - 6)};
}

void LevelBarDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  const QVariant value = index.data(TargetListModel::kLevelRole);
  const QRect bar = bar_rect(option.rect);
  if (!value.isValid() || !only_bar_painted(painter, option.rect, bar))
    QStyledItemDelegate::paint(painter, option, index);
  if (!value.isValid()) return;
  const float level = std::clamp(value.toFloat(), 0.0f, 1.0f);
  const int width = bar.width();
  painter->fillRect(bar, QColor(kColorBg));
  const int lit = static_cast<int>(std::lround(level * static_cast<float>(width)));
  if (lit > 0)
    painter->fillRect(QRect(bar.left(), bar.top(), lit, bar.height()), QColor(kColorAccent));
}

LevelFeed::LevelFeed(Backend& backend, TargetListModel* model, QListView* view, QObject* parent)
    : QObject(parent), backend_(backend), model_(model), view_(view), timer_(new QTimer(this)) {
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, [this] { poll(); });
  timer_->start(period_ms());
}

int LevelFeed::period_ms() const {
  // No faster than the screen shows, nor than the output sends: a frame in between would show
  // the same levels again.
  const QScreen* screen =
      view_ && view_->screen() ? view_->screen() : QGuiApplication::primaryScreen();
  const double screen_hz = screen && screen->refreshRate() > 1.0 ? screen->refreshRate() : 60.0;
  const double hz = std::min(screen_hz, backend_.real("/ondula/out/rate"));
  return std::max(1, static_cast<int>(std::ceil(1000.0 / std::max(1.0, hz))));
}

void LevelFeed::set_rows(std::vector<Row> rows) {
  rows_ = std::move(rows);
  mapped_ = false;
  last_tick_ = 0;  // the same frame maps onto the new lines
  // The output rate may have changed with the rig's settings: the pace follows.
  if (timer_->isActive()) timer_->start(period_ms());
}

void LevelFeed::set_active(bool on) {
  if (on && !timer_->isActive()) timer_->start(period_ms());
  if (!on) timer_->stop();
}

void LevelFeed::map_rows(const LevelTap::Frame& frame) {
  std::map<std::string, const LevelTap::Group*> by_name;
  for (const LevelTap::Group& group : frame.groups)
    by_name.emplace(group.name, &group);
  index_of_row_.assign(rows_.size(), -1);
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const Row& row = rows_[r];
    if (row.target < 0) continue;
    const auto it = by_name.find(row.group);
    if (it == by_name.end() || static_cast<std::size_t>(row.target) >= it->second->targets)
      continue;
    index_of_row_[r] = static_cast<long>(it->second->first) + row.target;
  }
  mapped_for_ = frame.groups;
  mapped_ = true;
}

void LevelFeed::poll() {
  // Hidden (another tab, a minimised window): no request, so the output copies nothing.
  if (!view_ || !view_->isVisible() || rows_.empty()) return;
  const std::shared_ptr<const LevelTap::Frame> frame = backend_.level_tap().take();
  if (!frame || frame->tick == last_tick_) return;
  last_tick_ = frame->tick;
  if (!mapped_ || frame->groups != mapped_for_) map_rows(*frame);
  std::vector<float> levels(rows_.size(), std::numeric_limits<float>::quiet_NaN());
  for (std::size_t r = 0; r < rows_.size(); ++r) {
    const long i = index_of_row_[r];
    if (i >= 0 && static_cast<std::size_t>(i) < frame->levels.size())
      levels[r] = frame->levels[static_cast<std::size_t>(i)];
  }
  // A paused show sends the same levels tick after tick: nothing to paint again. Otherwise only
  // the bars of the shown lines whose level changed are painted.
  const auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
  const std::vector<float>& shown = model_->levels();
  const bool all = shown.size() != levels.size();
  if (!all && std::equal(shown.begin(), shown.end(), levels.begin(), same)) return;
  QRegion bars;
  const QRect area = view_->viewport()->rect();
  const QModelIndex top = view_->indexAt(area.topLeft());
  const QModelIndex bottom = view_->indexAt(area.bottomLeft());
  const int first = top.isValid() ? top.row() : 0;
  const int last = bottom.isValid() ? bottom.row() : static_cast<int>(levels.size()) - 1;
  for (int row = first; row <= last && row < static_cast<int>(levels.size()); ++row) {
    const auto r = static_cast<std::size_t>(row);
    if (all || !same(shown[r], levels[r]))
      bars += LevelBarDelegate::bar_rect(view_->visualRect(model_->index(row)));
  }
  model_->store_levels(std::move(levels));
  if (!bars.isEmpty()) view_->viewport()->update(bars);
  ++frames_shown_;
}

}  // namespace ondula
