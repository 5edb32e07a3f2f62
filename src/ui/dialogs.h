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
// "no" and cancel; a null QString queued as a text answer cancels too).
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

  // Every box shown so far, in order.
  const std::vector<Shown>& shown() const { return shown_; }
  // Queues the answer to the next yes/no question, or to the next text question.
  void queue_yes_no(bool answer) { yes_no_answers_.push_back(answer); }
  void queue_text(const QString& answer) { text_answers_.push_back(answer); }

 private:
  std::vector<Shown> shown_;
  std::deque<bool> yes_no_answers_;
  std::deque<QString> text_answers_;
};

// The process-wide instance the windows use: QtDialogs unless a test installed another one.
Dialogs& dialogs();
// Installs `replacement` (not owned; nullptr restores the Qt boxes).
void set_dialogs(Dialogs* replacement);

}  // namespace ondula
