// The phone page's address in the window: the QR code reads back as a reader would read it, the
// window draws it module for module with its quiet zone, and the address is the web server's, or
// the window says why there is none.
#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/remote_settings.h"
#include "app/web_service.h"
#include "core/backend.h"
#include "support/effects_fixture.h"
#include "ui/main_ui.h"
#include "ui/phone_page_window.h"
#include "ui/qr_matrix.h"

namespace ondula {
namespace {

// Whether the 7 x 7 finder pattern whose top-left module is (x0, y0) is there: a dark ring, a
// light ring and a dark 3 x 3 centre.
bool finder_at(const QrMatrix& m, int x0, int y0) {
  for (int y = 0; y < 7; ++y) {
    for (int x = 0; x < 7; ++x) {
      const int ring = std::max(std::abs(x - 3), std::abs(y - 3));
      if (m.at(x0 + x, y0 + y) != (ring != 2)) return false;
    }
  }
  return true;
}

// The 15 format bits as a reader finds them, the first copy around the top-left finder and the
// second split between the other two, bit 0 first.
std::pair<int, int> format_bits(const QrMatrix& m) {
  int first = 0, second = 0;
  const auto put = [](int& word, int bit, bool dark) { word |= (dark ? 1 : 0) << bit; };
  for (int i = 0; i <= 5; ++i)
    put(first, i, m.at(8, i));
  put(first, 6, m.at(8, 7));
  put(first, 7, m.at(8, 8));
  put(first, 8, m.at(7, 8));
  for (int i = 9; i < 15; ++i)
    put(first, i, m.at(14 - i, 8));
  for (int i = 0; i < 8; ++i)
    put(second, i, m.at(m.size - 1 - i, 8));
  for (int i = 8; i < 15; ++i)
    put(second, i, m.at(8, m.size - 15 + i));
  return {first, second};
}

// The format's five data bits with their BCH(15,5) remainder, unmasked.
int with_remainder(int data) {
  int rem = data;
  for (int i = 0; i < 10; ++i)
    rem = (rem << 1) ^ ((rem >> 9) * 0x537);
  return (data << 10 | (rem & 0x3ff));
}

TEST(QrCode, EachAddressMakesASymbolAReaderDecodes) {
  for (const std::string& text : std::vector<std::string>{
           "http://127.0.0.1:8080/remote/", "http://192.168.178.120:65535/remote/",
           "http://10.0.0.2:8080/remote/?" + std::string(200, 'x')}) {
    SCOPED_TRACE(text);
    const QrMatrix m = encode_qr(text);
    ASSERT_GE(m.size, 21);
    ASSERT_EQ((m.size - 17) % 4, 0);  // 17 + 4 * version
    ASSERT_EQ(m.dark.size(), static_cast<std::size_t>(m.size * m.size));
    EXPECT_TRUE(finder_at(m, 0, 0));
    EXPECT_TRUE(finder_at(m, m.size - 7, 0));
    EXPECT_TRUE(finder_at(m, 0, m.size - 7));
    for (int k = 8; k < m.size - 8; ++k) {  // the timing patterns between the finders
      EXPECT_EQ(m.at(k, 6), k % 2 == 0) << k;
      EXPECT_EQ(m.at(6, k), k % 2 == 0) << k;
    }
    EXPECT_TRUE(m.at(8, m.size - 8));  // the dark module
    const auto [first, second] = format_bits(m);
    EXPECT_EQ(first, second);
    const int unmasked = first ^ 0x5412;
    EXPECT_EQ(with_remainder(unmasked >> 10), unmasked);  // a valid code word
    EXPECT_EQ(unmasked >> 13, 0) << "error correction level M";
  }
  EXPECT_THROW(encode_qr(""), std::invalid_argument);
  EXPECT_THROW(encode_qr(std::string(4000, 'x')), std::invalid_argument);
}

class PhonePageInWindow : public ::testing::Test {
 protected:
  void open(PhonePage page) {
    MainUIHooks hooks;
    hooks.phone_page = [page] { return page; };
    root = new QMainWindow;
    ui = std::make_unique<MainUI>(root, backend, MainUIEnv{}, hooks);
    root->show();
    ui->open_phone_page();
    window = ui->widgets().phone_page_window;
    ASSERT_TRUE(window);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  void TearDown() override {
    if (ui) ui->shutdown_ui();
    ui.reset();
    delete root.data();
  }

  Backend backend;
  QPointer<QMainWindow> root;
  std::unique_ptr<MainUI> ui;
  PhonePageWindow* window = nullptr;
};

// Read back from the pixels: every module where the matrix has it, a light quiet zone of four
// modules all round, and modules large enough for a phone's camera.
TEST_F(PhonePageInWindow, TheQrCodeIsDrawnModuleForModuleWithItsQuietZone) {
  const std::string url = "http://192.168.1.20:8080/remote/";
  open({url, ""});
  EXPECT_TRUE(window->address_label()->text().contains(QString::fromStdString(url)));
  QrView* view = window->qr_view();
  ASSERT_TRUE(view);
  EXPECT_EQ(view->matrix().dark, encode_qr(url).dark);
  const int px = view->module_px();
  EXPECT_GE(px, QrView::kMinModulePx);
  const QImage image = view->grab().toImage();
  const QPoint at = view->origin();
  const int n = view->matrix().size;
  const auto dark_at = [&](int mx, int my) {  // module coordinates, the quiet zone's at 0
    return qGray(image.pixel(at.x() + mx * px + px / 2, at.y() + my * px + px / 2)) < 128;
  };
  int wrong = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x)
      wrong +=
          dark_at(x + QrView::kQuietModules, y + QrView::kQuietModules) != view->matrix().at(x, y);
  }
  EXPECT_EQ(wrong, 0);
  const int all = n + 2 * QrView::kQuietModules;
  for (int k = 0; k < all; ++k) {
    for (int q = 0; q < QrView::kQuietModules; ++q) {
      EXPECT_FALSE(dark_at(k, q) || dark_at(q, k) || dark_at(k, all - 1 - q) ||
                   dark_at(all - 1 - q, k))
          << k << ", " << q;
    }
  }
}

TEST_F(PhonePageInWindow, APageThatIsOffIsSaidSoWithNoCode) {
  open({"", "--no-web"});
  EXPECT_EQ(window->address_label()->text(), "The phone page is off (--no-web).");
  EXPECT_EQ(window->qr_view(), nullptr);
}

// The address the window shows is the one the running server answers on; each way of turning
// the page off gives its reason.
TEST(PhonePageOfTheServer, IsTheServersAddressOrWhyThereIsNone) {
  testing_support::TempDir tmp;
  Backend backend;
  RemoteSettings settings;
  settings.bind = "127.0.0.1";
  settings.http_port = 0;  // any free port
  settings.mdns = false;
  apply_remote_settings(backend, settings);
  WebService on = start_web_service(backend, settings, tmp.dirs());
  ASSERT_TRUE(on.server);
  EXPECT_EQ(on.phone_page.url,
            "http://127.0.0.1:" + std::to_string(on.server->port()) + "/remote/");
  on.stop();

  settings.web_page = false;
  WebService no_page = start_web_service(backend, settings, tmp.dirs());
  EXPECT_TRUE(no_page.server);  // OSCQuery stays on
  EXPECT_EQ(no_page.phone_page.url, "");
  EXPECT_EQ(no_page.phone_page.off, "--no-web");
  no_page.stop();

  settings.http_port.reset();
  WebService none = start_web_service(backend, settings, tmp.dirs());
  EXPECT_FALSE(none.server);
  EXPECT_EQ(none.phone_page.off, "--http 0");
}

}  // namespace
}  // namespace ondula
