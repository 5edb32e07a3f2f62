#include "ui/app_keys.h"

#include <QShortcut>
#include <QWidget>
#include <utility>

#include "ui/widgets.h"

namespace ondula {

QShortcut* add_app_key(QWidget* owner, const QKeySequence& keys, std::function<void()> action) {
  auto* shortcut = new QShortcut(keys, owner);
  shortcut->setContext(Qt::ApplicationShortcut);
  QObject::connect(shortcut, &QShortcut::activated, owner,
                   [action = std::move(action)] { guarded([&] { action(); }); });
  return shortcut;
}

}  // namespace ondula
