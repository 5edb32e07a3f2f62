#include "ui/dialogs.h"

#include <QInputDialog>
#include <QMessageBox>

namespace ondula {
namespace {

Dialogs* g_override = nullptr;  // UI thread only

}  // namespace

void QtDialogs::error(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::critical(parent, title, text);
}

void QtDialogs::warning(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::warning(parent, title, text);
}

void QtDialogs::info(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) ==
         QMessageBox::Yes;
}

std::optional<QString> QtDialogs::ask_text(QWidget* parent, const QString& title,
                                           const QString& prompt, const QString& initial) {
  bool ok = false;
  const QString text =
      QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, initial, &ok);
  if (!ok) return std::nullopt;
  return text;
}

void ScriptedDialogs::error(QWidget*, const QString& title, const QString& text) {
  shown_.push_back({"error", title, text});
}

void ScriptedDialogs::warning(QWidget*, const QString& title, const QString& text) {
  shown_.push_back({"warning", title, text});
}

void ScriptedDialogs::info(QWidget*, const QString& title, const QString& text) {
  shown_.push_back({"info", title, text});
}

bool ScriptedDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text) {
  shown_.push_back({"ask_yes_no", title, text});
  if (yes_no_answers_.empty()) return false;
  const bool answer = yes_no_answers_.front();
  yes_no_answers_.pop_front();
  return answer;
}

std::optional<QString> ScriptedDialogs::ask_text(QWidget*, const QString& title,
                                                 const QString& prompt, const QString&) {
  shown_.push_back({"ask_text", title, prompt});
  if (text_answers_.empty()) return std::nullopt;
  const QString answer = text_answers_.front();
  text_answers_.pop_front();
  if (answer.isNull()) return std::nullopt;
  return answer;
}

Dialogs& dialogs() {
  static QtDialogs qt;
  return g_override != nullptr ? *g_override : qt;
}

void set_dialogs(Dialogs* replacement) {
  g_override = replacement;
}

}  // namespace ondula
