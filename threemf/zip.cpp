#include "threemf/zip.h"

#include <sys/uio.h>

#include <cassert>
#include <limits>

#include "threemf/crc32.h"

namespace dorvik::threemf_internal {
namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kDescriptorSignature = 0x08074b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64Extra = 0x0001;

// Version 2.0 reads deflate; 4.5 reads ZIP64.
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kDeflated = 8;
// Bit 3: the CRC and sizes follow the data, in a descriptor.
constexpr std::uint16_t kSizesAfterData = 1u << 3;
// 1980-01-01 00:00, the earliest time a zip entry can carry.
constexpr std::uint16_t kDosTime = 0;
constexpr std::uint16_t kDosDate = (1u << 5) | 1u;

constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();

struct Bytes {
  std::vector<std::uint8_t> b;
  void U16(std::uint64_t v) {
    for (int i = 0; i < 2; ++i)
      b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U32(std::uint64_t v) {
    for (int i = 0; i < 4; ++i)
      b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void U64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
      b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void Text(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
};

// A 32-bit field, or the mark that the value is in the ZIP64 extra field.
std::uint64_t Field32(std::uint64_t v) { return v >= kMax32 ? kMax32 : v; }

}  // namespace

MaybeError ZipWriter::Put(const std::vector<std::uint8_t>& bytes) {
  offset_ += bytes.size();
  return file_.Write(bytes.data(), bytes.size());
}

// A streamed entry's local header says nothing of its sizes, which follow
// the data; its ZIP64 extra field, with zero sizes, says that those in the
// descriptor are eight bytes long, so the entry may grow past 4 GiB.
std::vector<std::uint8_t> ZipWriter::LocalHeader(const Entry& e) {
  Bytes h;
  h.U32(kLocalSignature);
  h.U16(e.streamed ? kVersionZip64 : kVersionDeflate);
  h.U16(e.streamed ? kSizesAfterData : 0);
  h.U16(kDeflated);
  h.U16(kDosTime);
  h.U16(kDosDate);
  h.U32(e.crc);
  h.U32(e.streamed ? kMax32 : e.compressed);
  h.U32(e.streamed ? kMax32 : e.raw);
  h.U16(e.name.size());
  h.U16(e.streamed ? 20 : 0);
  h.Text(e.name);
  if (e.streamed) {
    h.U16(kZip64Extra);
    h.U16(16);
    h.U64(0);
    h.U64(0);
  }
  return h.b;
}

MaybeError ZipWriter::AddEntry(const std::string& name, std::string_view data) {
  assert(!open_entry_);
  Deflater deflater;
  DeflatedPiece piece;
  deflater.Deflate(data.data(), data.size(), piece);
  piece.bytes.insert(piece.bytes.end(), std::begin(kDeflateEnd),
                     std::end(kDeflateEnd));
  Entry e{name, piece.crc, piece.bytes.size(), piece.raw_size, offset_, false};
  if (MaybeError err = Put(LocalHeader(e))) return err;
  if (MaybeError err = Put(piece.bytes)) return err;
  entries_.push_back(e);
  return std::nullopt;
}

MaybeError ZipWriter::BeginEntry(const std::string& name) {
  assert(!open_entry_);
  open_entry_ = true;
  entries_.push_back({name, 0, 0, 0, offset_, true});
  return Put(LocalHeader(entries_.back()));
}

MaybeError ZipWriter::AppendPieces(const DeflatedPiece* pieces, std::size_t n) {
  assert(open_entry_);
  std::vector<iovec> parts;
  parts.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const DeflatedPiece& p = pieces[i];
    if (p.bytes.empty()) continue;
    parts.push_back(
        {const_cast<std::uint8_t*>(p.bytes.data()), p.bytes.size()});
    CountPiece(p.crc, p.raw_size, p.bytes.size());
  }
  return WriteParts(parts);
}

void ZipWriter::CountPiece(std::uint32_t crc, std::uint64_t raw,
                           std::uint64_t compressed) {
  assert(open_entry_);
  Entry& e = entries_.back();
  e.crc = CombineCrc(e.crc, crc, raw);
  e.compressed += compressed;
  e.raw += raw;
}

MaybeError ZipWriter::WriteParts(std::vector<iovec>& parts) {
  for (const iovec& part : parts) offset_ += part.iov_len;
  return file_.Write(parts);
}

MaybeError ZipWriter::EndEntry() {
  assert(open_entry_);
  open_entry_ = false;
  Entry& e = entries_.back();
  Bytes d;
  d.b.assign(std::begin(kDeflateEnd), std::end(kDeflateEnd));
  e.compressed += sizeof kDeflateEnd;
  d.U32(kDescriptorSignature);
  d.U32(e.crc);
  d.U64(e.compressed);
  d.U64(e.raw);
  return Put(d.b);
}

MaybeError ZipWriter::Finish() {
  assert(!open_entry_);
  const std::uint64_t directory = offset_;
  Bytes c;
  for (const Entry& e : entries_) {
    // The ZIP64 extra field holds, in this order, those of the sizes and
    // the offset too large for their own fields.
    Bytes extra;
    if (e.raw >= kMax32) extra.U64(e.raw);
    if (e.compressed >= kMax32) extra.U64(e.compressed);
    if (e.offset >= kMax32) extra.U64(e.offset);
    const bool zip64 = !extra.b.empty();
    c.U32(kCentralSignature);
    c.U16(kVersionZip64);  // made by: MS-DOS attributes, version 4.5
    c.U16(e.streamed || zip64 ? kVersionZip64 : kVersionDeflate);
    c.U16(e.streamed ? kSizesAfterData : 0);
    c.U16(kDeflated);
    c.U16(kDosTime);
    c.U16(kDosDate);
    c.U32(e.crc);
    c.U32(Field32(e.compressed));
    c.U32(Field32(e.raw));
    c.U16(e.name.size());
    c.U16(zip64 ? 4 + extra.b.size() : 0);
    c.U16(0);  // comment
    c.U16(0);  // disk
    c.U16(0);  // internal attributes
    c.U32(0);  // external attributes
    c.U32(Field32(e.offset));
    c.Text(e.name);
    if (zip64) {
      c.U16(kZip64Extra);
      c.U16(extra.b.size());
      c.b.insert(c.b.end(), extra.b.begin(), extra.b.end());
    }
  }
  const std::uint64_t directory_size = c.b.size();
  const std::uint64_t end = directory + directory_size;
  if (directory >= kMax32 || directory_size >= kMax32) {
    c.U32(kZip64EndSignature);
    c.U64(44);  // the record's size after this field
    c.U16(kVersionZip64);
    c.U16(kVersionZip64);
    c.U32(0);
    c.U32(0);
    c.U64(entries_.size());
    c.U64(entries_.size());
    c.U64(directory_size);
    c.U64(directory);
    c.U32(kZip64LocatorSignature);
    c.U32(0);
    c.U64(end);
    c.U32(1);
  }
  c.U32(kEndSignature);
  c.U16(0);
  c.U16(0);
  c.U16(entries_.size());
  c.U16(entries_.size());
  c.U32(Field32(directory_size));
  c.U32(Field32(directory));
  c.U16(0);
  return Put(c.b);
}

}  // namespace dorvik::threemf_internal
