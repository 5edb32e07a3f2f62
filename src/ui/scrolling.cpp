#include "ui/scrolling.h"

#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace ondula {
namespace {

std::atomic<int> g_instances{0};

QString windowing_system() {
  const QString platform = QGuiApplication::platformName();
  if (platform == "xcb" || platform == "wayland") return "x11";
  if (platform == "cocoa") return "aqua";
  return "win32";
}

void paint_background(QWidget* w, const QString& name, const QString& bg) {
  w->setObjectName(name);
  w->setAttribute(Qt::WA_StyledBackground, true);
  w->setStyleSheet(QString("#%1 { background-color: %2; border: 0px; }").arg(name, bg));
}

}  // namespace

// The redirect tag: one event filter object per container, installed on every tagged widget.
class ScrollableFrame::Redirect : public QObject {
 public:
  explicit Redirect(ScrollableFrame* owner) : QObject(owner), owner_(owner) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    return owner_->handle_wheel(static_cast<QWheelEvent*>(event));
  }

 private:
  ScrollableFrame* owner_;
};

ScrollableFrame::ScrollableFrame(QWidget* parent, const QString& bg)
    : QFrame(parent),
      canvas(new QWidget(this)),
      inner(new QWidget(canvas)),
      vbar(new QScrollBar(Qt::Vertical, this)),
      hbar(new QScrollBar(Qt::Horizontal, this)),
      tag_(QString("_WheelRedirect_%1").arg(++g_instances)),
      windowing_system_(windowing_system()),
      grid_(new QGridLayout(this)),
      redirect_(new Redirect(this)) {
  const QString id = tag_.mid(1);
  paint_background(canvas, "canvas" + id, bg);
  paint_background(inner, "inner" + id, bg);
  inner->move(0, 0);

  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(0);
  grid_->addWidget(canvas, 0, 0);
  grid_->setRowStretch(0, 1);
  grid_->setColumnStretch(0, 1);
  vbar->hide();
  hbar->hide();

  canvas->installEventFilter(this);
  inner->installEventFilter(this);
  // The wheel over a bar scrolls too (besides the bar's own handling, which this replaces).
  vbar->installEventFilter(this);
  hbar->installEventFilter(this);
  connect(vbar, &QScrollBar::valueChanged, this, [this] { place_inner(); });
  connect(hbar, &QScrollBar::valueChanged, this, [this] { place_inner(); });
}

ScrollableFrame::~ScrollableFrame() = default;

void ScrollableFrame::show_vbar(bool show) {
  if (show && !vbar_visible_) {
    grid_->addWidget(vbar, 0, 1);
    vbar->show();
    vbar_visible_ = true;
  } else if (!show && vbar_visible_) {
    grid_->removeWidget(vbar);
    vbar->hide();
    vbar_visible_ = false;
  }
}

void ScrollableFrame::show_hbar(bool show) {
  if (show && !hbar_visible_) {
    grid_->addWidget(hbar, 1, 0);
    hbar->show();
    hbar_visible_ = true;
  } else if (!show && hbar_visible_) {
    grid_->removeWidget(hbar);
    hbar->hide();
    hbar_visible_ = false;
  }
}

void ScrollableFrame::enable_wheel_redirect() {
  const QByteArray tag = tag_.toUtf8();
  // Depth first: a widget, then each of its children in creation order.
  std::vector<QWidget*> stack{inner};
  while (!stack.empty()) {
    QWidget* w = stack.back();
    stack.pop_back();
    if (!w->property(tag.constData()).toBool()) {
      w->setProperty(tag.constData(), true);
      w->installEventFilter(redirect_);
    }
    const QObjectList& children = w->children();
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
      if ((*it)->isWidgetType()) stack.push_back(static_cast<QWidget*>(*it));
    }
  }
}

bool ScrollableFrame::has_redirect_tag(const QWidget* widget) const {
  return widget->property(tag_.toUtf8().constData()).toBool();
}

int ScrollableFrame::wheel_units(int delta) {
  if (delta == 0) return 0;
  if (std::abs(delta) >= 120) {
    // Floor division, also for negative deltas (-130 gives -2).
    const int q = delta / 120;
    return (delta % 120 != 0 && delta < 0) ? q - 1 : q;
  }
  return delta > 0 ? 1 : -1;
}

void ScrollableFrame::on_wheel(int delta) {
  int units = -wheel_units(delta);
  if (std::abs(delta) < 120) units *= 2;
  scroll_units_y(units);
}

void ScrollableFrame::on_wheel_h(int delta) {
  int units = -wheel_units(delta);
  if (std::abs(delta) < 120) units *= 2;
  scroll_units_x(units);
}

void ScrollableFrame::scroll_units_y(int units) {
  if (units == 0) return;
  vbar->setValue(vbar->value() + units * canvas->height() / 10);
}

void ScrollableFrame::scroll_units_x(int units) {
  if (units == 0) return;
  hbar->setValue(hbar->value() + units * canvas->width() / 10);
}

bool ScrollableFrame::handle_wheel(QWheelEvent* event) {
  int delta = event->angleDelta().y();
  if (delta == 0) delta = event->angleDelta().x();
  if (event->modifiers() & Qt::ShiftModifier) {
    on_wheel_h(delta);
  } else {
    on_wheel(delta);
  }
  event->accept();
  return true;
}

bool ScrollableFrame::eventFilter(QObject* watched, QEvent* event) {
  if (watched == canvas && event->type() == QEvent::Resize) {
    layout_inner();
  } else if (watched == inner && event->type() == QEvent::LayoutRequest) {
    layout_inner();
  } else if ((watched == vbar || watched == hbar) && event->type() == QEvent::Wheel) {
    return handle_wheel(static_cast<QWheelEvent*>(event));
  }
  return QFrame::eventFilter(watched, event);
}

void ScrollableFrame::layout_inner() {
  if (laying_out_) return;
  laying_out_ = true;
  const int width = canvas->width();
  int height;
  if (QLayout* layout = inner->layout()) {
    height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                         : layout->totalSizeHint().height();
    height = std::max(height, layout->totalMinimumSize().height());
  } else {
    height = inner->childrenRect().bottom() + 1;
  }
  inner->resize(width, std::max(height, 0));
  // The scroll region is inner's bounding box.
  vbar->setRange(0, std::max(0, inner->height() - canvas->height()));
  vbar->setPageStep(std::max(1, canvas->height()));
  vbar->setSingleStep(std::max(1, canvas->height() / 10));
  hbar->setRange(0, std::max(0, inner->width() - canvas->width()));
  hbar->setPageStep(std::max(1, canvas->width()));
  hbar->setSingleStep(std::max(1, canvas->width() / 10));
  place_inner();
  laying_out_ = false;
}

void ScrollableFrame::place_inner() {
  inner->move(-hbar->value(), -vbar->value());
}

}  // namespace ondula
