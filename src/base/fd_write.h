#pragma once

// Writing to a descriptor with system calls only: no allocation, no locks, so the fault handlers
// may use these too (async-signal-safe).

#include <cstddef>

namespace ondula {

// Writes all of `data`, retrying after interruptions; false on an error.
bool write_all(int fd, const char* data, std::size_t size);
void write_text(int fd, const char* text);
void write_decimal(int fd, long value);

// The kernel's id of the calling thread.
long current_tid();

}  // namespace ondula
