#pragma once

// Stack dumps on fatal signals, written to the captured standard error (console and log file).

namespace ondula {

// The environment variable through which a process asks its children for fault dumps.
inline constexpr const char* kFaultDumpEnv = "ONDULA_FAULT_DUMPS";

// On SIGSEGV, SIGFPE, SIGABRT, SIGBUS and SIGILL: flush the capture, write the signal and the
// faulting thread's stack to standard error, then the stack of every other thread (each asked
// with the signal SIGRTMIN + 5), then end the process with the signal. Returns false when a
// handler could not be installed.
bool install_fault_dumps();

// Installs the fault dumps when kFaultDumpEnv asks for them (a child started by this program).
void install_fault_dumps_if_requested();

}  // namespace ondula
