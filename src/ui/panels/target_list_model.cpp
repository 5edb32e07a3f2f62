#include "ui/panels/target_list_model.h"

#include <cmath>
#include <utility>

namespace ondula {

int TargetListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant TargetListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= lines_.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return lines_.at(index.row());
  if (role == kLevelRole) {
    const auto row = static_cast<std::size_t>(index.row());
    if (row < levels_.size() && !std::isnan(levels_[row])) return levels_[row];
  }
  return {};
}

void TargetListModel::set_lines(QStringList lines) {
  beginResetModel();
  lines_ = std::move(lines);
  levels_.clear();
  endResetModel();
}

void TargetListModel::set_levels(std::vector<float> levels) {
  levels_ = std::move(levels);
  if (lines_.isEmpty()) return;
  emit dataChanged(index(0), index(static_cast<int>(lines_.size()) - 1), {kLevelRole});
}

}  // namespace ondula
