#include "ui/scrolling.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace ondula {
namespace {

std::atomic<int> g_instances{0};

QString current_windowing_system() {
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
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Wheel) return false;
    // A control that steps on the wheel keeps it while the operator is in it (it or the line
    // edit inside it is under the pointer); elsewhere the wheel scrolls.
    auto* wheel = static_cast<QWheelEvent*>(event);
    for (QObject* o = watched; o != nullptr && o != owner_; o = o->parent()) {
      if (!o->isWidgetType()) continue;
      if (o->property(kOwnWheelWhenFocused).toBool() && static_cast<QWidget*>(o)->hasFocus())
        return false;
      // A pane with something to scroll scrolls, as the container would.
      auto* pane = qobject_cast<QAbstractScrollArea*>(o);
      if (pane && pane->property(kScrollsOnItsOwn).toBool() &&
          pane->verticalScrollBar()->maximum() > 0) {
        QScrollBar* bar = pane->verticalScrollBar();
        int delta = wheel->angleDelta().y();
        int units = -wheel_units(delta);
        if (std::abs(delta) < 120) units *= 2;
        bar->setValue(bar->value() + units * pane->viewport()->height() / 10);
        wheel->accept();
        return true;
      }
    }
    return owner_->handle_wheel(wheel);
  }

 private:
  ScrollableFrame* owner_;
};

ScrollableFrame::ScrollableFrame(QWidget* parent, const QString& bg)
    : QFrame(parent),
      canvas_(new QWidget(this)),
      inner_(new QWidget(canvas_)),
      vbar_(new QScrollBar(Qt::Vertical, this)),
      hbar_(new QScrollBar(Qt::Horizontal, this)),
      tag_(QString("_WheelRedirect_%1").arg(++g_instances)),
      windowing_system_(current_windowing_system()),
      grid_(new QGridLayout(this)),
      redirect_(new Redirect(this)) {
  const QString id = tag_.mid(1);
  paint_background(canvas_, "canvas" + id, bg);
  paint_background(inner_, "inner" + id, bg);
  inner_->move(0, 0);

  grid_->setContentsMargins(0, 0, 0, 0);
  grid_->setSpacing(0);
  grid_->addWidget(canvas_, 0, 0);
  grid_->setRowStretch(0, 1);
  grid_->setColumnStretch(0, 1);
  vbar_->hide();
  hbar_->hide();
  vbar_->setAccessibleName("Scroll vertically");
  hbar_->setAccessibleName("Scroll horizontally");

  canvas_->installEventFilter(this);
  inner_->installEventFilter(this);
  // The wheel over a bar scrolls too (besides the bar's own handling, which this replaces).
  vbar_->installEventFilter(this);
  hbar_->installEventFilter(this);
  connect(vbar_, &QScrollBar::valueChanged, this, [this] { place_inner(); });
  // The view follows the keyboard: Tab never lands on a control out of sight. A click needs no
  // help (the control is under the pointer), and a scroll then would move it away from it.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now && QApplication::mouseButtons() == Qt::NoButton && inner_->isAncestorOf(now))
      ensure_visible(now);
  });
  connect(hbar_, &QScrollBar::valueChanged, this, [this] { place_inner(); });
}

ScrollableFrame::~ScrollableFrame() = default;

void ScrollableFrame::show_vbar(bool show) {
  if (show && !vbar_visible_) {
    grid_->addWidget(vbar_, 0, 1);
    vbar_->show();
    vbar_visible_ = true;
  } else if (!show && vbar_visible_) {
    grid_->removeWidget(vbar_);
    vbar_->hide();
    vbar_visible_ = false;
  }
}

void ScrollableFrame::set_fill_height(bool fill) {
  fill_height_ = fill;
  layout_inner();
}

void ScrollableFrame::show_hbar(bool show) {
  if (show && !hbar_visible_) {
    grid_->addWidget(hbar_, 1, 0);
    hbar_->show();
    hbar_visible_ = true;
  } else if (!show && hbar_visible_) {
    grid_->removeWidget(hbar_);
    hbar_->hide();
    hbar_visible_ = false;
  }
}

void ScrollableFrame::enable_wheel_redirect() {
  const QByteArray tag = tag_.toUtf8();
  // Depth first: a widget, then each of its children in creation order.
  std::vector<QWidget*> stack{inner_};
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
  vbar_->setValue(vbar_->value() + units * canvas_->height() / 10);
}

void ScrollableFrame::scroll_units_x(int units) {
  if (units == 0) return;
  hbar_->setValue(hbar_->value() + units * canvas_->width() / 10);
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
  if (watched == canvas_ && event->type() == QEvent::Resize) {
    layout_inner();
  } else if (watched == inner_ && event->type() == QEvent::LayoutRequest) {
    layout_inner();
  } else if ((watched == vbar_ || watched == hbar_) && event->type() == QEvent::Wheel) {
    return handle_wheel(static_cast<QWheelEvent*>(event));
  }
  return QFrame::eventFilter(watched, event);
}

void ScrollableFrame::ensure_visible(QWidget* widget) {
  if (!widget || !inner_->isAncestorOf(widget)) return;
  constexpr int kMargin = 8;
  // A pane that scrolls on its own brings the widget into its view first.
  for (QWidget* w = widget->parentWidget(); w && w != inner_; w = w->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(w);
        area && area->widget() && area->widget()->isAncestorOf(widget))
      area->ensureWidgetVisible(widget, kMargin, kMargin);
  }
  const QRect rect(widget->mapTo(inner_, QPoint(0, 0)), widget->size());
  const int view = canvas_->height();
  int top = vbar_->value();
  if (rect.bottom() + kMargin > top + view) top = rect.bottom() + kMargin - view;
  if (rect.top() - kMargin < top) top = rect.top() - kMargin;
  vbar_->setValue(std::clamp(top, vbar_->minimum(), vbar_->maximum()));
}

void ScrollableFrame::layout_inner() {
  if (laying_out_) return;
  laying_out_ = true;
  const int width = canvas_->width();
  int height;
  if (QLayout* layout = inner_->layout()) {
    const int least = layout->totalMinimumSize().height();
    if (fill_height_) {
      // Content that fills the view gives up what it would like beyond it: its panes and lists
      // scroll within, so the whole of it stays in view down to its minimum.
      height = std::max(least, canvas_->height());
    } else {
      height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                           : layout->totalSizeHint().height();
      height = std::max(height, least);
    }
  } else {
    height = inner_->childrenRect().bottom() + 1;
    if (fill_height_) height = std::max(height, canvas_->height());
  }
  inner_->resize(width, std::max(height, 0));
  // The scroll region is the inner widget's bounding box.
  vbar_->setRange(0, std::max(0, inner_->height() - canvas_->height()));
  vbar_->setPageStep(std::max(1, canvas_->height()));
  vbar_->setSingleStep(std::max(1, canvas_->height() / 10));
  hbar_->setRange(0, std::max(0, inner_->width() - canvas_->width()));
  hbar_->setPageStep(std::max(1, canvas_->width()));
  hbar_->setSingleStep(std::max(1, canvas_->width() / 10));
  place_inner();
  laying_out_ = false;
}

void ScrollableFrame::place_inner() {
  inner_->move(-hbar_->value(), -vbar_->value());
}

}  // namespace ondula
