#pragma once

#include <QLayout>
#include <QList>

namespace ondula {

// Lays its items left to right and starts a new line when the next one does not fit, so a row
// of badges or sliders narrower than its content wraps instead of being squeezed or cut.
class FlowLayout : public QLayout {
 public:
  explicit FlowLayout(QWidget* parent = nullptr, int h_spacing = 6, int v_spacing = 6);
  ~FlowLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize minimumSize() const override;
  QSize sizeHint() const override;
  void setGeometry(const QRect& rect) override;

 private:
  // Places the items in `rect` (only when `apply`), returning the height used.
  int place(const QRect& rect, bool apply) const;

  QList<QLayoutItem*> items_;
  int h_spacing_;
  int v_spacing_;
};

}  // namespace ondula
