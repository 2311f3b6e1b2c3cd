// The CRC-32 of the zip format (that of zlib's crc32), made 16 bytes at a
// time with carry-less multiplication where the processor has it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace dorvik::threemf_internal {

/// The CRC-32 of data[0, size), as zlib's crc32(0, data, size) gives it.
std::uint32_t Crc32(const void* data, std::size_t size);

}  // namespace dorvik::threemf_internal
