#pragma once

#include <functional>

class QLineEdit;

namespace ondula {

// The keys of a field of numbers (the number fields, the BPM field). A letter is never part of a
// number, so a plain letter goes to the window's keys instead (T taps the tempo while the operator
// is in the field, and the field keeps its text). Esc leaves the field: `revert` gives up what
// was typed and not applied, then the field loses the focus. A text field (a name) keeps its
// letters: it does not call this.
void give_letters_to_window(QLineEdit* edit, std::function<void()> revert);

}  // namespace ondula
