#pragma once

// The target list's live levels: each target's line carries a bar of what the output sent it in
// its last tick, so an operator sees the rig move in the main window.

#include <QObject>
#include <QStyledItemDelegate>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/level_tap.h"

class QListView;
class QTimer;

namespace ondula {

class Backend;
class TargetListModel;

// Paints a line as the list would, then, for a line with a level, a bar at its right end. A
// paint that only the bar's rectangle needs (the feed's repaint of a new level) paints the bar
// alone: the line's text, laid out again, was most of a frame's cost, and the bar covers its
// rectangle whole.
class LevelBarDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kBarWidth = 72;
  // The bar's rectangle in a line's rectangle.
  static QRect bar_rect(const QRect& line);
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

// Reads the output's last levels (Backend::level_tap) at the screen's rate, or the output's if
// that is lower, while the list is shown, hands them to the list's model, and repaints the bars of
// the shown lines whose level changed. The reading never waits for the output thread, which copies
// its levels only for a reading that asked.
//
// UI thread only; a child of the panel, which outlives the list's model and view.
class LevelFeed : public QObject {
  Q_OBJECT

 public:
  // The group and the place among the group's OSC targets of each line (-1: a header).
  struct Row {
    std::string group;
    int target = -1;
  };

  LevelFeed(Backend& backend, TargetListModel* model, QListView* view, QObject* parent);

  // The lines as the list now holds them; the next frame is mapped anew.
  void set_rows(std::vector<Row> rows);
  // One reading: takes the latest frame and shows it when it is new. What the timer runs.
  void poll();
  // Off: no reading, no repaint (benchmarks compare); on by default.
  void set_active(bool on);
  int period_ms() const;
  std::uint64_t frames_shown() const { return frames_shown_; }

 private:
  void map_rows(const LevelTap::Frame& frame);

  Backend& backend_;
  TargetListModel* model_;
  QListView* view_;
  QTimer* timer_;
  std::vector<Row> rows_;
  // Each line's index into the frame's levels (-1: none), for the frame layout it was made for.
  std::vector<long> index_of_row_;
  std::vector<LevelTap::Group> mapped_for_;
  bool mapped_ = false;
  std::uint64_t last_tick_ = 0;
  std::uint64_t frames_shown_ = 0;
};

}  // namespace ondula
