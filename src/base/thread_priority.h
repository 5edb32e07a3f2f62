#pragma once

namespace ondula {

// Makes the calling thread `steps` nice levels kinder (Linux: per thread). Threads whose work can
// wait a few milliseconds (remote-control handlers, an effect recalled over OSC) then give way to
// the output thread when both cores are busy, so the wire keeps its pace. Raising a thread's nice
// value needs no privilege. Throws std::system_error when the system refuses.
void lower_thread_priority(int steps);

}  // namespace ondula
