// Numbers for vertex keys: an open-addressing hash table from a key to the
// number it was given, for the vertices of a piece and for those the
// pieces share; and which of a piece's vertices no other piece meets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dorvik/mesh/mesher.h"

namespace dorvik::mesh_internal {

/// True when the vertex `key` lies within the cube `piece`, off its faces,
/// where no other piece meets it. An edge along an axis lies within the
/// piece along that axis whatever its place.
inline bool IsInner(VertexKey key, const Cube& piece) {
  const std::array<std::int64_t, 3> at = CornerOf(key);
  const KeyKind kind = KindOf(key);
  const std::int64_t side = std::int64_t{1} << (piece.level - 1);
  for (int a = 0; a < 3; ++a) {
    if (kind != KeyKind::kCorner && a == static_cast<int>(kind)) continue;
    const std::int64_t low = piece.base[a] / 2;
    if (at[a] <= low || at[a] >= low + side) return false;
  }
  return true;
}

class KeyIndex {
 public:
  /// A key no vertex has: every coordinate is below 2^21.
  static constexpr VertexKey kNone = ~VertexKey{0};

  /// What Find returns for a key it does not hold.
  static constexpr std::uint32_t kMissing = ~std::uint32_t{0};

  /// The number of `key`; when it has none, gives it `number` and returns
  /// kMissing.
  std::uint32_t FindOrAdd(VertexKey key, std::uint32_t number) {
    if (2 * (size_ + 1) > keys_.size()) Grow();
    std::size_t i = Slot(key);
    while (keys_[i] != kNone) {
      if (keys_[i] == key) return numbers_[i];
      i = (i + 1) & (keys_.size() - 1);
    }
    keys_[i] = key;
    numbers_[i] = number;
    used_.push_back(static_cast<std::uint32_t>(i));
    ++size_;
    return kMissing;
  }

  /// The number of `key`, or kMissing.
  std::uint32_t Find(VertexKey key) const {
    if (keys_.empty()) return kMissing;
    for (std::size_t i = Slot(key);; i = (i + 1) & (keys_.size() - 1)) {
      if (keys_[i] == key) return numbers_[i];
      if (keys_[i] == kNone) return kMissing;
    }
  }

  /// Asks the processor to fetch the slot where `key` would be, so that
  /// the probes of many keys looked up one after the other wait for their
  /// memory together, not each in turn. Changes nothing.
  void Prefetch(VertexKey key) const {
    if (keys_.empty()) return;
    const std::size_t i = Slot(key);
    __builtin_prefetch(&keys_[i]);
    __builtin_prefetch(&numbers_[i]);
  }

  /// Forgets every key, keeping the table's room.
  void Clear() {
    for (const std::uint32_t i : used_) keys_[i] = kNone;
    used_.clear();
    size_ = 0;
  }

  std::size_t size() const { return size_; }

  /// The bytes the table holds.
  std::size_t bytes() const {
    return keys_.capacity() * (sizeof(VertexKey) + sizeof(std::uint32_t)) +
           used_.capacity() * sizeof(std::uint32_t);
  }

 private:
  std::size_t Slot(VertexKey key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
  }

  void Grow() {
    const std::size_t room = keys_.empty() ? 1024 : 2 * keys_.size();
    std::vector<VertexKey> keys(room, kNone);
    std::vector<std::uint32_t> numbers(room);
    shift_ = 64;
    for (std::size_t r = room; r > 1; r >>= 1) --shift_;
    std::vector<std::uint32_t> used;
    used.reserve(room / 2);
    // The keys are moved in the order they came, each old slot fetched a
    // few moves ahead and its new slot fewer: a large table's slots are
    // cache misses, which then overlap.
    constexpr std::size_t kAhead = 16;
    const std::size_t n = used_.size();
    for (std::size_t j = 0; j < n; ++j) {
      if (j + kAhead < n) {
        __builtin_prefetch(&keys_[used_[j + kAhead]]);
        __builtin_prefetch(&numbers_[used_[j + kAhead]]);
      }
      if (j + kAhead / 2 < n) {
        __builtin_prefetch(&keys[Slot(keys_[used_[j + kAhead / 2]])], 1);
        __builtin_prefetch(&numbers[Slot(keys_[used_[j + kAhead / 2]])], 1);
      }
      const std::uint32_t old = used_[j];
      std::size_t i = Slot(keys_[old]);
      while (keys[i] != kNone) i = (i + 1) & (room - 1);
      keys[i] = keys_[old];
      numbers[i] = numbers_[old];
      used.push_back(static_cast<std::uint32_t>(i));
    }
    keys_.swap(keys);
    numbers_.swap(numbers);
    used_.swap(used);
  }

  std::vector<VertexKey> keys_;
  std::vector<std::uint32_t> numbers_;
  std::vector<std::uint32_t> used_;  // the slots in use, to clear them
  std::size_t size_ = 0;
  unsigned shift_ = 64;
};

}  // namespace dorvik::mesh_internal
