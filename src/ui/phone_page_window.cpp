#include "ui/phone_page_window.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <exception>

#include "ui/theme.h"

namespace ondula {

QrView::QrView(QrMatrix matrix, QWidget* parent) : QWidget(parent), matrix_(std::move(matrix)) {
  setAccessibleName("QR code of the phone page's address");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize QrView::minimumSizeHint() const {
  const int side = (matrix_.size + 2 * kQuietModules) * kMinModulePx;
  return {side, side};
}

QSize QrView::sizeHint() const {
  // Eight pixels a module: a version 3 code (29 modules) comes to 296 pixels.
  const int side = (matrix_.size + 2 * kQuietModules) * 8;
  return {side, side};
}

int QrView::module_px() const {
  const int modules = matrix_.size + 2 * kQuietModules;
  // Whole pixels, so every module is the same size and the edges stay sharp.
  return std::max(1, std::min(width(), height()) / modules);
}

QPoint QrView::origin() const {
  const int side = (matrix_.size + 2 * kQuietModules) * module_px();
  return {(width() - side) / 2, (height() - side) / 2};
}

void QrView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const int px = module_px();
  const QPoint at = origin();
  const int side = (matrix_.size + 2 * kQuietModules) * px;
  painter.fillRect(QRect(at, QSize(side, side)), Qt::white);
  const QPoint first = at + QPoint(kQuietModules * px, kQuietModules * px);
  for (int y = 0; y < matrix_.size; ++y) {
    for (int x = 0; x < matrix_.size; ++x) {
      if (matrix_.at(x, y))
        painter.fillRect(first.x() + x * px, first.y() + y * px, px, px, Qt::black);
    }
  }
}

PhonePageWindow::PhonePageWindow(const PhonePage& page, QWidget* parent)
    : QWidget(parent, Qt::Window) {
  setWindowTitle("Ondula \u2014 Phone page");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  column->setSpacing(10);
  address_label_ = new QLabel(this);
  address_label_->setWordWrap(true);
  column->addWidget(address_label_);
  std::string problem;
  if (!page.url.empty()) {
    try {
      qr_view_ = new QrView(encode_qr(page.url), this);
    } catch (const std::exception& e) {
      problem = e.what();
    }
  }
  if (page.url.empty()) {
    address_label_->setText(
        QString("The phone page is off (%1).").arg(QString::fromStdString(page.off)));
  } else {
    const QString url = QString::fromStdString(page.url).toHtmlEscaped();
    // The accent colour: the palette's link blue does not read on the dark background.
    address_label_->setText(QString("Open the page that runs the show from a phone or a tablet on "
                                    "this network:<br><a style=\"color: %2\" href=\"%1\">%1</a>")
                                .arg(url, kColorAccent));
    address_label_->setTextInteractionFlags(Qt::TextBrowserInteraction);
    address_label_->setOpenExternalLinks(true);
  }
  if (qr_view_) {
    column->addWidget(qr_view_, 1, Qt::AlignHCenter);
    auto* hint = new QLabel("Scan it with the phone's camera.", this);
    column->addWidget(hint, 0, Qt::AlignHCenter);
  } else if (!problem.empty()) {
    column->addWidget(
        new QLabel(QString("No QR code: %1.").arg(QString::fromStdString(problem)), this));
  }
  // Only this machine reaches a loopback address: the operator learns it here, not on stage.
  if (page.url.starts_with("http://127.")) {
    auto* note = new QLabel(
        "This address is this machine's own: start with --osc-bind 0.0.0.0 (or a network "
        "address) for phones to reach it.",
        this);
    note->setWordWrap(true);
    column->addWidget(note);
  }
  setAutoFillBackground(true);
  setMinimumWidth(360);  // the address and the reason read on a line or two
}

}  // namespace ondula
