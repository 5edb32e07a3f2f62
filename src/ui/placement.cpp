#include "ui/placement.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace ondula {
namespace {

// Room for the window manager's frame and title bar, which are not known before the window shows.
constexpr int kFrameRoom = 40;

const QWidget* main_window() {
  for (const QWidget* w : QApplication::topLevelWidgets()) {
    if (qobject_cast<const QMainWindow*>(w) && w->isVisible()) return w;
  }
  return nullptr;
}

}  // namespace

void place_on_screen(QWidget* window) {
  const QWidget* over = main_window();
  const QScreen* screen = over && over->screen() ? over->screen() : window->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  const QSize size = window->size().boundedTo(
      QSize(std::max(1, area.width() - kFrameRoom), std::max(1, area.height() - kFrameRoom)));
  window->resize(size);
  QRect placed(QPoint(0, 0), size);
  placed.moveCenter(over ? over->frameGeometry().center() : area.center());
  const int left = std::clamp(placed.left(), area.left(), area.right() + 1 - size.width());
  const int top =
      std::clamp(placed.top(), area.top(), area.bottom() + 1 - size.height() - kFrameRoom / 2);
  window->move(left, std::max(area.top(), top));
}

}  // namespace ondula
