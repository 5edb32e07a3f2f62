#include "app/interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <iterator>

namespace ondula {
namespace {

// The signals that close the program: Ctrl+C, a service manager's stop (systemd, docker stop)
// and the terminal going away.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The write end of the current instance's pipe; read in the signal handler.
std::atomic<int> g_write_fd{-1};
struct sigaction g_previous[std::size(kSignals)]{};

void on_signal(int) {
  const int saved = errno;
  const int fd = g_write_fd.load();
  if (fd >= 0) {
    const char byte = 1;
    (void)::write(fd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

InterruptNotifier::InterruptNotifier(std::function<void()> on_interrupt, QObject* parent)
    : QObject(parent), on_interrupt_(std::move(on_interrupt)) {
  if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &InterruptNotifier::drain);
  g_write_fd.store(pipe_[1]);
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  installed_ = true;
  for (std::size_t i = 0; i < std::size(kSignals); ++i)
    installed_ = ::sigaction(kSignals[i], &sa, &g_previous[i]) == 0 && installed_;
}

InterruptNotifier::~InterruptNotifier() {
  if (installed_) {
    for (std::size_t i = 0; i < std::size(kSignals); ++i)
      ::sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  g_write_fd.store(-1);
  delete notifier_;
  for (int fd : pipe_)
    if (fd >= 0) ::close(fd);
}

void InterruptNotifier::drain() {
  char buf[64];
  bool any = false;
  while (::read(pipe_[0], buf, sizeof(buf)) > 0)
    any = true;
  if (any && on_interrupt_) on_interrupt_();
}

}  // namespace ondula
