#pragma once

#include <QGroupBox>
#include <QPointer>
#include <functional>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ondula {

class TemplateBook;

// The small editor of the operator's address templates in the OSC setup window: the list of
// their own templates, and a name, an address, a value form and "u counted from 0" to add one.
// Every refusal is said in the editor's message line; templates.json is written by the book.
//
// UI thread only. The book outlives the editor.
class TemplateEditor : public QGroupBox {
  Q_OBJECT

 public:
  using Changed = std::function<void()>;

  TemplateEditor(QWidget* parent, TemplateBook& book, Changed on_changed = {});

  // "Add template": the fields as a template, added and written, or the message why not.
  void add_template();
  // "Remove template": the selected template of the list.
  void remove_selected();

  struct Widgets {
    QPointer<QLabel> list_caption;  // says what the list holds
    QPointer<QListWidget> list;
    QPointer<QLineEdit> name_edit;
    QPointer<QLineEdit> address_edit;
    QPointer<QComboBox> form_chooser;
    QPointer<QCheckBox> from_zero_check;
    QPointer<QPushButton> add_button;
    QPointer<QPushButton> remove_button;
    QPointer<QLabel> message_label;
  };
  const Widgets& widgets() const { return widgets_; }

 private:
  void refresh_list();
  void say(const QString& text, bool problem);

  TemplateBook& book_;
  Changed on_changed_;
  Widgets widgets_;
};

}  // namespace ondula
