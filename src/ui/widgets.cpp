#include "ui/widgets.h"

#include <spdlog/spdlog.h>

#include <QFrame>
#include <typeinfo>

#include "logging/log_setup.h"
#include "ui/theme.h"

namespace ondula {

QFrame* make_separator(QWidget* parent) {
  auto* line = new QFrame(parent);
  set_style_name(line, "separator");
  line->setFrameShape(QFrame::NoFrame);
  line->setFixedHeight(1);
  return line;
}

QFrame* make_frame(QWidget* parent, std::string_view style) {
  auto* frame = new QFrame(parent);
  set_style_name(frame, style);
  return frame;
}

void disconnect_children(QObject* owner) {
  for (QObject* child : owner->findChildren<QObject*>()) {
    QObject::disconnect(child, nullptr, owner, nullptr);
    child->removeEventFilter(owner);
  }
}

void report_callback_exception(std::exception_ptr error) {
  std::string text;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    text = e.what();
  } catch (...) {
    text = "unknown exception";
  }
  get_logger("ui")->error("Exception in UI callback: {}", text);
}

void guarded(const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    report_callback_exception(std::current_exception());
  }
}

}  // namespace ondula
