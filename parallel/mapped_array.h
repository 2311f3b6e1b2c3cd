// Arrays in pages of their own, mapped when made and given back to the
// system when freed, past the allocator.
//
// glibc maps every block of 128 KiB or more apart and unmaps it when it
// is freed, but raises that threshold to the size of each mapped block
// freed (up to 32 MiB). A meshing that frees its threads' working space,
// some megabytes each, when it ends would so move the next meshing's
// working space, and every block below that size, into the allocator's
// heaps, which keep what is freed: a 3MF export's second pass peaked a
// sixth higher than its first for it. Arrays mapped here never reach the
// allocator, and leave its threshold where it was.
#pragma once

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>

namespace dorvik::parallel_internal {

/// Gives back the pages of a MappedArray.
struct UnmapPages {
  std::size_t bytes = 0;
  void operator()(void* data) const {
    if (data != nullptr) munmap(data, bytes);
  }
};

/// An array of objects of a trivial type in pages of its own.
template <class T>
using MappedArray = std::unique_ptr<T[], UnmapPages>;

/// Room for n objects of trivial type T, unset: the pages are made as
/// they are first written, and given back when the array is destroyed.
/// Throws std::bad_alloc when the system has no room.
template <class T>
MappedArray<T> MapArray(std::size_t n) {
  static_assert(std::is_trivially_default_constructible_v<T> &&
                std::is_trivially_destructible_v<T>);
  if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
  const std::size_t bytes = std::max<std::size_t>(n * sizeof(T), 1);
  void* const data = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  return MappedArray<T>(static_cast<T*>(data), UnmapPages{bytes});
}

}  // namespace dorvik::parallel_internal
