#pragma once

#include <QFrame>
#include <QString>

class QGridLayout;
class QScrollBar;
class QWheelEvent;

namespace ondula {

// The property of a control that takes the wheel itself while it has the focus (a number
// field); the container scrolls over it otherwise.
inline constexpr const char* kOwnWheelWhenFocused = "ondulaOwnWheelWhenFocused";
// The property of a scroll area inside the container that the wheel scrolls, while it has
// something to scroll, in place of the container (a pane beside another).
inline constexpr const char* kScrollsOnItsOwn = "ondulaScrollsOnItsOwn";

// A frame whose content scrolls. Owners put their widgets into inner(), which is always exactly
// as wide as the visible area (canvas()) and as high as its content. The scroll bars appear only
// through show_vbar / show_hbar. The wheel scrolls the container over every descendant of inner()
// that enable_wheel_redirect has tagged, in place of that widget's own wheel behaviour.
class ScrollableFrame : public QFrame {
  Q_OBJECT

 public:
  explicit ScrollableFrame(QWidget* parent = nullptr, const QString& bg = "#0b1623");
  ~ScrollableFrame() override;

  void show_vbar(bool show = true);
  void show_hbar(bool show = true);
  // On: inner() is exactly as high as the visible area when its content's minimum fits there
  // (content that stretches fills it, content that would like more gets the view's height), and
  // as high as that minimum when it does not.
  void set_fill_height(bool fill);
  bool fill_height() const { return fill_height_; }
  // Tags inner() and all its descendants (depth first) with this instance's redirect, once each.
  // Call again after adding widgets.
  void enable_wheel_redirect();

  // Whole scroll units of a wheel delta: 0 for 0, floor(d / 120) from |d| >= 120, else the sign.
  static int wheel_units(int delta);
  // The wheel handlers: scroll by the units of `delta` (doubled below one notch), vertically or
  // horizontally. A positive delta scrolls up (left).
  void on_wheel(int delta);
  void on_wheel_h(int delta);
  // Moves the view by whole scroll units (one unit = a tenth of the visible height or width).
  void scroll_units_y(int units);
  void scroll_units_x(int units);
  // Scrolls so that `widget`, a descendant of inner(), is in view (its top first when it is
  // higher than the view), scrolling a pane between them (kScrollsOnItsOwn) first. The keyboard's
  // focus is followed this way: a control reached by Tab is always seen.
  void ensure_visible(QWidget* widget);
  // Whether `widget` carries this instance's redirect tag.
  bool has_redirect_tag(const QWidget* widget) const;

  QWidget* inner() const { return inner_; }
  QWidget* canvas() const { return canvas_; }
  QScrollBar* vbar() const { return vbar_; }
  QScrollBar* hbar() const { return hbar_; }
  bool vbar_visible() const { return vbar_visible_; }
  bool hbar_visible() const { return hbar_visible_; }
  // "_WheelRedirect_<n>", unique per instance.
  const QString& tag() const { return tag_; }
  // The windowing system: "x11", "win32" or "aqua".
  const QString& windowing_system() const { return windowing_system_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class Redirect;
  // Handles a wheel event for the container; true when it was consumed.
  bool handle_wheel(QWheelEvent* event);
  // Fits `inner` to the canvas width and its content height, then updates the scroll region.
  void layout_inner();
  void place_inner();

  QWidget* canvas_;
  QWidget* inner_;
  QScrollBar* vbar_;
  QScrollBar* hbar_;
  const QString tag_;
  const QString windowing_system_;
  bool vbar_visible_ = false;
  bool hbar_visible_ = false;
  QGridLayout* grid_;
  Redirect* redirect_;  // the object behind the tag: the event filter the tagged widgets carry
  bool laying_out_ = false;
  bool fill_height_ = false;
};

}  // namespace ondula
