// What the library takes from a C++20 standard library that not every one
// has yet: with libc++ 13 (the WebAssembly build's) these fall back on
// the compiler's built-in or on plain new, with the same meaning.
#pragma once

#include <bit>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace dorvik {

/// std::bit_cast: the bits of `from` as a To of the same size.
template <class To, class From>
constexpr To BitCast(const From& from) noexcept {
  static_assert(sizeof(To) == sizeof(From));
#if defined(__cpp_lib_bit_cast)
  return std::bit_cast<To>(from);
#else
  return __builtin_bit_cast(To, from);
#endif
}

/// std::make_unique_for_overwrite for an array: `n` elements default
/// initialised, so that numbers are left unset rather than zeroed.
template <class T>
requires std::is_unbounded_array_v<T> std::unique_ptr<T> MakeUniqueForOverwrite(
    std::size_t n) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
  return std::make_unique_for_overwrite<T>(n);
#else
  return std::unique_ptr<T>(new std::remove_extent_t<T>[n]);
#endif
}

}  // namespace dorvik
