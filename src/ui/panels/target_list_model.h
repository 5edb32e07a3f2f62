#pragma once

#include <QAbstractListModel>
#include <QStringList>
#include <vector>

namespace ondula {

// The lines of the routing panel's target list: each group's header, then its OSC targets. The
// view asks only for the lines it shows, and a new rig replaces every line in one reset, so a
// rig of thousands of targets is listed or cleared without one widget per line.
//
// UI thread only.
class TargetListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

  // A target's live level 0..1 (a float), under this role; nothing for a header or before the
  // first reading.
  static constexpr int kLevelRole = Qt::UserRole + 1;

  // Every line at once; the view's selection goes with the old lines, and so do the levels.
  void set_lines(QStringList lines);
  const QStringList& lines() const { return lines_; }
  // One level per line (NaN: none), shown by the view's delegate; the view repaints the lines
  // it shows.
  void set_levels(std::vector<float> levels);
  // The same without telling the views: the caller repaints what changed (the level feed, which
  // repaints the bars alone).
  void store_levels(std::vector<float> levels) { levels_ = std::move(levels); }
  const std::vector<float>& levels() const { return levels_; }

 private:
  QStringList lines_;
  std::vector<float> levels_;
};

}  // namespace ondula
