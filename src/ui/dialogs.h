#pragma once

// Message boxes and small modal questions go through this interface, so that tests answer them
// instead of blocking on a modal event loop.

#include <QString>
#include <deque>
#include <optional>
#include <vector>

class QWidget;

namespace ondula {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
  virtual void info(QWidget* parent, const QString& title, const QString& text) = 0;
  // True for "yes".
  virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
  // The entered text, or nullopt when cancelled.
  virtual std::optional<QString> ask_text(QWidget* parent, const QString& title,
                                          const QString& prompt, const QString& initial = {}) = 0;
};

// Real modal boxes (QMessageBox, QInputDialog).
class QtDialogs final : public Dialogs {
 public:
  void error(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void info(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                  const QString& initial) override;
};

// The test double: records every box and answers questions from queues (no answer queued:
// "no" and cancel; a null QString in text_answers cancels too).
class ScriptedDialogs final : public Dialogs {
 public:
  struct Shown {
    QString kind;  // "error", "warning", "info", "ask_yes_no", "ask_text"
    QString title;
    QString text;
  };

  void error(QWidget* parent, const QString& title, const QString& text) override;
  void warning(QWidget* parent, const QString& title, const QString& text) override;
  void info(QWidget* parent, const QString& title, const QString& text) override;
  bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override;
  std::optional<QString> ask_text(QWidget* parent, const QString& title, const QString& prompt,
                                  const QString& initial) override;

  std::vector<Shown> shown;
  std::deque<bool> yes_no_answers;
  std::deque<QString> text_answers;
};

// The process-wide instance the windows use: QtDialogs unless a test installed another one.
Dialogs& dialogs();
// Installs `replacement` (not owned; nullptr restores the Qt boxes).
void set_dialogs(Dialogs* replacement);

}  // namespace ondula
