#include "ui/panels/target_list_model.h"

#include <utility>

namespace ondula {

int TargetListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(lines_.size());
}

QVariant TargetListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= lines_.size()) return {};
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return lines_.at(index.row());
  return {};
}

void TargetListModel::set_lines(QStringList lines) {
  beginResetModel();
  lines_ = std::move(lines);
  endResetModel();
}

}  // namespace ondula
