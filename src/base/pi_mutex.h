#pragma once

// A recursive mutex whose holder inherits the priority of the highest thread waiting for it.
// The real-time output thread takes the show's lock every tick; with a plain mutex a normal
// thread that holds it (a view copying the state) and is then preempted by other normal threads
// keeps the output waiting for as long as the scheduler likes. With priority inheritance the
// holder runs at the waiter's priority until it lets go.

#include <pthread.h>

namespace ondula {

class RecursivePiMutex {
 public:
  RecursivePiMutex();
  ~RecursivePiMutex();
  RecursivePiMutex(const RecursivePiMutex&) = delete;
  RecursivePiMutex& operator=(const RecursivePiMutex&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  pthread_mutex_t mutex_;
};

}  // namespace ondula
