#include "base/pi_mutex.h"

#include <system_error>

#include "base/quietly.h"

namespace ondula {
namespace {

void check(int error, const char* what) {
  if (error != 0) throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

RecursivePiMutex::RecursivePiMutex() {
  pthread_mutexattr_t attributes;
  check(pthread_mutexattr_init(&attributes), "pthread_mutexattr_init");
  check(pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE), "recursive mutex");
  // Where the system has no priority inheritance the mutex still excludes; only the boost is
  // missing, which matters to nobody where no thread runs at real-time priority.
  quietly([&] {
    check(pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT), "priority inheritance");
  });
  const int error = pthread_mutex_init(&mutex_, &attributes);
  pthread_mutexattr_destroy(&attributes);
  check(error, "pthread_mutex_init");
}

RecursivePiMutex::~RecursivePiMutex() {
  pthread_mutex_destroy(&mutex_);
}

void RecursivePiMutex::lock() {
  check(pthread_mutex_lock(&mutex_), "pthread_mutex_lock");
}

bool RecursivePiMutex::try_lock() {
  return pthread_mutex_trylock(&mutex_) == 0;
}

void RecursivePiMutex::unlock() {
  pthread_mutex_unlock(&mutex_);
}

}  // namespace ondula
