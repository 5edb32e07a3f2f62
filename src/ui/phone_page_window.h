#pragma once

#include <QWidget>

#include "ui/phone_page.h"
#include "ui/qr_matrix.h"

class QLabel;

namespace ondula {

// A QR code drawn dark on light, whatever the theme, with the quiet zone of four modules a reader
// needs around it, each module at least kMinModulePx: large enough for a phone's camera at arm's
// length from a laptop's screen.
class QrView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kQuietModules = 4;
  static constexpr int kMinModulePx = 6;

  QrView(QrMatrix matrix, QWidget* parent = nullptr);
  const QrMatrix& matrix() const { return matrix_; }
  // Whole pixels per module at the widget's size, and the left and top edge of the quiet zone.
  int module_px() const;
  QPoint origin() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QrMatrix matrix_;
};

// The Setup window that shows the phone page's address, as a link and as a QR code, or why the
// page is off. Built from `page` once; Setup builds it anew each time it opens.
class PhonePageWindow : public QWidget {
  Q_OBJECT

 public:
  PhonePageWindow(const PhonePage& page, QWidget* parent = nullptr);

  const QLabel* address_label() const { return address_label_; }
  QrView* qr_view() const { return qr_view_; }  // null while the page is off

 private:
  QLabel* address_label_ = nullptr;
  QrView* qr_view_ = nullptr;
};

}  // namespace ondula
