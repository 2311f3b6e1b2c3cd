// A zip archive written front to back, as a 3MF package is stored.
//
// Every entry is deflated. A small entry is given whole; a large one is
// streamed as deflated pieces (see deflate.h) and followed by a data
// descriptor, so nothing is ever written twice and the file need not be
// seekable. The archive is the same for the same entries: every entry has
// the fixed time 1980-01-01 00:00 and no attributes of the system that
// wrote it. Sizes and offsets past 4 GiB use the ZIP64 records.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/output_file.h"
#include "solid/error.h"
#include "threemf/deflate.h"

namespace dorvik::threemf_internal {

class ZipWriter {
 public:
  /// Writes the archive to `file`, which the caller commits once Finish()
  /// has succeeded.
  explicit ZipWriter(files_internal::OutputFile& file) : file_(file) {}

  /// Adds the entry `name` holding `data`.
  MaybeError AddEntry(const std::string& name, std::string_view data);

  /// Starts the streamed entry `name`; its data follows in pieces.
  MaybeError BeginEntry(const std::string& name);

  /// Appends deflated pieces, in order, to the streamed entry.
  MaybeError AppendPieces(const DeflatedPiece* pieces, std::size_t n);

  /// Counts a piece of the streamed entry whose bytes WriteParts writes:
  /// the CRC-32 and length of its data, and its compressed length.
  void CountPiece(std::uint32_t crc, std::uint64_t raw,
                  std::uint64_t compressed);

  /// Writes compressed bytes of the streamed entry, counted already.
  /// Consumes `parts`.
  MaybeError WriteParts(std::vector<iovec>& parts);

  /// Ends the streamed entry.
  MaybeError EndEntry();

  /// Writes the central directory: the archive is complete.
  MaybeError Finish();

  /// The bytes written so far.
  std::uint64_t size() const { return offset_; }

 private:
  struct Entry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t compressed = 0;
    std::uint64_t raw = 0;
    std::uint64_t offset = 0;  // of the local header
    bool streamed = false;
  };

  MaybeError Put(const std::vector<std::uint8_t>& bytes);
  static std::vector<std::uint8_t> LocalHeader(const Entry& entry);

  files_internal::OutputFile& file_;
  std::vector<Entry> entries_;
  std::uint64_t offset_ = 0;
  bool open_entry_ = false;
};

}  // namespace dorvik::threemf_internal
