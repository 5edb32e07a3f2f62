#pragma once

class QWidget;

namespace ondula {

// Places a window about to be shown within its screen's available area (the screen less its
// panels): no larger than that area, less room for a title bar, and centred over the program's
// main window when there is one, moved in where that would reach past an edge.
void place_on_screen(QWidget* window);

}  // namespace ondula
