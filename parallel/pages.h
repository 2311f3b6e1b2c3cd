// Making and giving back the pages of large arrays on many threads.
#pragma once

#include <sys/mman.h>
#include <unistd.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "parallel/parallel_for.h"

namespace dorvik::parallel_internal {

// The span of a large array that one thread makes or gives back at a
// time: threads in one span's page tables wait on each other's faults.
inline constexpr std::size_t kPageSpan = std::size_t{4} << 20;

/// Makes the pages of [data, data + bytes), fresh storage for objects of a
/// trivial type that are all written later, on `threads` (a count of
/// threads to start, or a ThreadTeam), a span each at a time, by writing a
/// zero byte into each. The system makes a page as it is first written, which
/// costs more than the writing; threads that write a large array in small
/// pieces all over it would each wait on the others' pages.
template <class Threads>
void MakePages(void* data, std::size_t bytes, Threads&& threads) {
  if (data == nullptr || bytes == 0) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  auto* const begin = static_cast<volatile char*>(data);
  ParallelFor((bytes + kPageSpan - 1) / kPageSpan, threads,
              [&](unsigned /*thread*/, std::size_t i) {
                const std::size_t end = std::min(bytes, (i + 1) * kPageSpan);
                for (std::size_t at = i * kPageSpan; at < end; at += page) {
                  begin[at] = 0;
                }
              });
}

/// Gives the system back the whole pages within [data, data + bytes), on
/// `threads` (as for MakePages), a span each at a time,
/// when there are enough to gain by it; they read as zeros if read again.
/// For storage about to be freed: the system's taking back of the pages
/// of a large array costs more than their writing did, and freeing the
/// storage after this has little left to do.
template <class Threads>
void ReleasePages(void* data, std::size_t bytes, Threads&& threads) {
  if (data == nullptr) return;
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t misaligned = reinterpret_cast<std::uintptr_t>(data) % page;
  const std::size_t skip = misaligned == 0 ? 0 : page - misaligned;
  if (bytes <= skip) return;
  char* const first = static_cast<char*>(data) + skip;
  const std::size_t whole = (bytes - skip) / page * page;
  // Below a few spans, the freeing alone does it about as fast.
  if (whole < 4 * kPageSpan) return;
  ParallelFor((whole + kPageSpan - 1) / kPageSpan, threads,
              [&](unsigned /*thread*/, std::size_t i) {
                // A failure leaves the pages to the freeing: nothing lost.
                madvise(first + i * kPageSpan,
                        std::min(kPageSpan, whole - i * kPageSpan),
                        MADV_DONTNEED);
              });
}

/// Gives the system back the pages that the allocator holds free, where
/// it can (glibc's malloc_trim): many small blocks freed, as a mesh's
/// pieces are once they are put together, otherwise stay in the process
/// while the arrays made after them take fresh pages.
inline void ReleaseFreeMemory() {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace dorvik::parallel_internal
