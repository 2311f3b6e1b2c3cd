// The CRC-32 of the zip format (that of zlib's crc32), made 16 bytes at a
// time with carry-less multiplication where the processor has it; the rest
// by zlib where zlib is linked (DORVIK_ZLIB_CRC), and by the table-driven
// CRC here where it is not (the WebAssembly build). All give the same
// numbers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorvik::threemf_internal {

/// The CRC-32 of data[0, size), as zlib's crc32(0, data, size) gives it.
std::uint32_t Crc32(const void* data, std::size_t size);

/// The CRC-32 of the data of piece A followed by piece B's, from their
/// CRCs and B's length.
std::uint32_t CombineCrc(std::uint32_t crc_a, std::uint32_t crc_b,
                         std::uint64_t size_b);

/// The table-driven forms, built everywhere so that they can be compared
/// with zlib's: the CRC of data[0, size) continuing from `crc` (0 to
/// start), and the combination of two.
std::uint32_t TableCrc32(std::uint32_t crc, const void* data, std::size_t size);
std::uint32_t TableCombineCrc(std::uint32_t crc_a, std::uint32_t crc_b,
                              std::uint64_t size_b);

}  // namespace dorvik::threemf_internal
