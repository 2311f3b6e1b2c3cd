// Numbers for vertex keys: an open-addressing hash table from a key to the
// number it was given, for the vertices of a piece and for those the
// pieces share; which of a piece's vertices no other piece meets; and the
// last piece, in the walk's order, that meets a vertex.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "mesh/mesher.h"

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

namespace key_detail {

// The low 21 bits of v, each moved to three times its place.
inline std::uint64_t Spread(std::uint64_t v) {
  v &= 0x1fffff;
  v = (v | v << 32) & 0x1f00000000ffffull;
  v = (v | v << 16) & 0x1f0000ff0000ffull;
  v = (v | v << 8) & 0x100f00f00f00f00full;
  v = (v | v << 4) & 0x10c30c30c30c30c3ull;
  v = (v | v << 2) & 0x1249249249249249ull;
  return v;
}

// The place in the walk of the piece at (x, y, z), in pieces.
inline std::uint64_t OrderAt(std::uint64_t x, std::uint64_t y,
                             std::uint64_t z) {
  // At each level the walk takes the children in corner order (tables.h):
  // (0,0,0), (1,0,0), (1,1,0), (0,1,0), then the same at z = 1. So a
  // child's digit is 4z + 2y + (x xor y), and the digits of the levels,
  // the top's first, are the piece's place.
  const std::uint64_t sy = Spread(y);
  return Spread(z) << 2 | sy << 1 | (Spread(x) ^ sy);
}

}  // namespace key_detail

/// The place of `piece` among the pieces of its level in the depth-first
/// walk of the octree (PieceWalk): a later piece has a larger one.
inline std::uint64_t WalkOrder(const Cube& piece) {
  const auto at = [&](int a) {
    return static_cast<std::uint64_t>(piece.base[a] >> piece.level);
  };
  return key_detail::OrderAt(at(0), at(1), at(2));
}

/// The WalkOrder of the last of the pieces of `level`, in the octree whose
/// top cube has level `top`, that meet the vertex `key`: the only pieces
/// whose facets can name it. Once the walk is past that piece, no later
/// piece names the vertex.
inline std::uint64_t LastPieceMeeting(VertexKey key, unsigned level,
                                      unsigned top) {
  const std::array<std::int64_t, 3> at = CornerOf(key);
  const KeyKind kind = KindOf(key);
  const unsigned shift = level - 1;  // a piece's side in leaf cubes
  const std::int64_t last = (std::int64_t{1} << (top - level)) - 1;
  // Along each axis the pieces from `low` to `high` meet the vertex: one
  // along its edge's axis, and on the others two where it lies between two
  // pieces.
  std::int64_t low[3];
  std::int64_t high[3];
  for (int a = 0; a < 3; ++a) {
    high[a] = std::min(at[a] >> shift, last);
    const bool along = kind != KeyKind::kCorner && a == static_cast<int>(kind);
    low[a] =
        along ? high[a]
              : std::min(std::max<std::int64_t>(at[a] - 1, 0) >> shift, last);
  }
  // A later z is always later in the walk, not so x and y.
  std::uint64_t order = 0;
  for (const std::int64_t x : {low[0], high[0]}) {
    for (const std::int64_t y : {low[1], high[1]}) {
      order = std::max(
          order, key_detail::OrderAt(static_cast<std::uint64_t>(x),
                                     static_cast<std::uint64_t>(y),
                                     static_cast<std::uint64_t>(high[2])));
    }
  }
  return order;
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

  /// Forgets the keys for which `forget(key)` is true, keeping the
  /// table's room and the others' numbers.
  template <class Forget>
  void RemoveIf(Forget forget) {
    std::vector<std::pair<VertexKey, std::uint32_t>> kept;
    kept.reserve(size_);
    for (const std::uint32_t i : used_) {
      if (!forget(keys_[i])) kept.emplace_back(keys_[i], numbers_[i]);
      keys_[i] = kNone;
    }
    used_.clear();
    size_ = 0;
    for (const auto& [key, number] : kept) FindOrAdd(key, number);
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
