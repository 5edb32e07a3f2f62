#pragma once

// Driving the editing widgets the way an operator does: clicks on list lines, picks from a
// chooser's list, typing into fields; and a look at the UI's error report.

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "logging/log_setup.h"
#include "ui/controls.h"

namespace ondula::test {

inline QStringList list_lines(const QAbstractItemView* list) {
  QStringList out;
  const QAbstractItemModel* model = list->model();
  for (int i = 0; i < model->rowCount(); ++i)
    out << model->index(i, 0).data().toString();
  return out;
}

inline std::vector<int> selected_rows(const QAbstractItemView* list) {
  std::vector<int> rows;
  const QAbstractItemModel* model = list->model();
  for (int i = 0; i < model->rowCount(); ++i)
    if (list->selectionModel()->isSelected(model->index(i, 0))) rows.push_back(i);
  return rows;
}

// A click on a list line, with modifiers (Ctrl toggles, Shift extends).
inline void click_row(QAbstractItemView* list, int row, Qt::KeyboardModifiers modifiers = {}) {
  const QModelIndex index = list->model()->index(row, 0);
  list->scrollTo(index);
  // Near the line's left end, which is in view however long the line is.
  const QRect line = list->visualRect(index);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                    QPoint(line.left() + 8, line.center().y()));
}

// Opens the chooser's list and clicks the entry `text`.
inline void pick(Chooser* chooser, const QString& text) {
  chooser->showPopup();
  QAbstractItemView* view = chooser->view();
  const QModelIndex index = view->model()->index(chooser->findText(text), 0);
  view->scrollTo(index);
  QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
  QApplication::processEvents();
}

// Replaces a field's text as typed by the operator.
inline void retype(QWidget* field, const QString& text) {
  field->setFocus();
  QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(field, Qt::Key_Backspace);
  QTest::keyClicks(field, text);
}

// Records of the "ui" logger (the UI's error report) while it lives.
class UiErrorReport {
 public:
  UiErrorReport() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64)) {
    get_logger("ui")->sinks().push_back(sink_);
  }
  ~UiErrorReport() {
    auto& sinks = get_logger("ui")->sinks();
    std::erase(sinks, sink_);
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& record : sink_->last_raw())
      out.emplace_back(record.payload.data(), record.payload.size());
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace ondula::test
