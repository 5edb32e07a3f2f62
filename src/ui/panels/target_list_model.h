#pragma once

#include <QAbstractListModel>
#include <QStringList>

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

  // Every line at once; the view's selection goes with the old lines.
  void set_lines(QStringList lines);
  const QStringList& lines() const { return lines_; }

 private:
  QStringList lines_;
};

}  // namespace ondula
