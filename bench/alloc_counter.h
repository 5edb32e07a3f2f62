#pragma once

// Counts heap allocations made by the current process (global operator new is replaced in
// alloc_counter.cpp). Benchmarks read it around a loop to show "no allocation per call".

#include <atomic>
#include <cstdint>

namespace ondula::bench {
std::uint64_t allocation_count();
}  // namespace ondula::bench
