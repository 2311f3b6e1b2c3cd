// The fallbacks that the WebAssembly build uses where its standard
// library lacks a call, against the call itself and zlib here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "solid/float_text_detail.h"
#include "threemf/crc32.h"

namespace dorvik {
namespace {

// Each test gives the same input to a replacement routine and to the library call it stands in
// for, and passes when the two agree. Two small templates turn a number into a string by either
// way, so that the tests of number writing compare plain text over lists of chosen, bit-built and
// random values. The reading test compares the error, the distance read and the value; the CRC
// test checks whole buffers, then the same buffers in two pieces. The random generators have fixed
// seeds and the tests share no state, so they can run in any order.
template <class T>
std::string Standard(T v) {
  char text[64];
  return {text, std::to_chars(text, text + sizeof text, v).ptr};
}

// The string is built from the range up to r.ptr, so the routine need not end its text with a
// zero. The error check is EXPECT because ASSERT returns without a value, which a function
// returning a string cannot do.
template <class T>
std::string Fallback(T v) {
  char text[64];
  const std::to_chars_result r =
      solid_internal::PrintfToChars(text, text + sizeof text, v);
  EXPECT_EQ(r.ec, std::errc());
  return {text, r.ptr};
}

// Floats of every exponent, with the bit patterns that make the shortest
// text hard: powers of two (neighbours unevenly far), all ones, one bit
// off; random ones; the numbers a mesh of a box writes.
TEST(PortableTest, ShortestFloatTextIsTheStandardOne) {
  std::vector<float> values = {0.1f,
                               1e10f,
                               123456789012.f,
                               1.5e-6f,
                               1e-4f,
                               3e-4f,
                               100.f,
                               1e7f,
                               -0.f,
                               0.f,
                               3.4e38f,
                               std::numeric_limits<float>::min(),
                               std::numeric_limits<float>::denorm_min(),
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity()};
  // Exponent 255 is left out because it encodes only infinities and NaNs. Exponent 0 gives zero
  // and the subnormals: with m = 1 it is the smallest of them, while e = 127 with m = 0 is 1.
  for (std::uint32_t e = 0; e < 255; ++e) {
    for (const std::uint32_t m : {0u, 1u, 0x7fffffu, 0x400000u, 0x7ffffeu}) {
      values.push_back(std::bit_cast<float>(e << 23 | m));
      values.push_back(-std::bit_cast<float>(e << 23 | m));
    }
  }
  std::mt19937 random(7);
  for (int i = 0; i < 100000; ++i) {
    const auto bits = static_cast<std::uint32_t>(random());
    const float v = std::bit_cast<float>(bits);
    // About one random pattern in 256 has all exponent bits set and is dropped here; the
    // infinities are already in the list above.
    if (std::isfinite(v)) values.push_back(v);
    values.push_back(std::uniform_real_distribution<float>(-60, 60)(random));
  }
  // ASSERT stops at the first difference, where EXPECT could report up to some 200000 of them.
  for (const float v : values) ASSERT_EQ(Fallback(v), Standard(v)) << v;
}

TEST(PortableTest, ShortestDoubleTextIsTheStandardOne) {
  std::vector<double> values = {0.1,
                                1e22,
                                1e21,
                                1e23,
                                123456789012345680.0,
                                1e-7,
                                0.3,
                                2.5,
                                -0.0,
                                1.0 / 3,
                                std::numeric_limits<double>::max(),
                                std::numeric_limits<double>::denorm_min()};
  // Every third exponent from 0 to 2046, the largest of a finite double, so both ends of the range
  // are covered. The signs come from the random patterns below.
  for (std::uint64_t e = 0; e < 2047; e += 3) {
    for (const std::uint64_t m : {0ull, 1ull, 0xfffffffffffffull}) {
      values.push_back(std::bit_cast<double>(e << 52 | m));
    }
  }
  std::mt19937_64 random(11);
  for (int i = 0; i < 30000; ++i) {
    const double v = std::bit_cast<double>(random());
    if (std::isfinite(v)) values.push_back(v);
    values.push_back(std::uniform_real_distribution<double>(0, 200)(random));
  }
  for (const double v : values) ASSERT_EQ(Fallback(v), Standard(v)) << v;
}

// The shortest text of 0.125 has five characters and the buffer holds three.
TEST(PortableTest, ShortestTextFailsWhereItDoesNotFit) {
  char text[3];
  EXPECT_EQ(solid_internal::PrintfToChars(text, text + 3, 0.125).ec,
            std::errc::value_too_large);
}

// What is read, how far, and the error, for the texts a parameter reads.
TEST(PortableTest, ReadsNumbersAsTheStandardDoes) {
  for (const std::string text : {"1e400",
                                 "1e-400",
                                 "1e-310",
                                 "4.9e-324",
                                 "2e-324",
                                 "1e",
                                 "1e+",
                                 ".5",
                                 "5.",
                                 ".",
                                 "-",
                                 "",
                                 "inf",
                                 "INFINITY",
                                 "-Inf",
                                 "infin",
                                 "nan",
                                 "nan(abc)",
                                 "nan(",
                                 "-0",
                                 "1e-45",
                                 "0e999999",
                                 "00.000e-99999",
                                 "0x10",
                                 "1.7976931348623159e308",
                                 "-1.5e+3x",
                                 " 1",
                                 "+1",
                                 "3,5",
                                 "12.5.3",
                                 "1e5e",
                                 "0.1",
                                 "100",
                                 "2.2250738585072014e-308",
                                 "123456789012345678901234567890",
                                 "1E-2",
                                 "e5",
                                 "-.e1"}) {
    const char* first = text.data();
    const char* last = first + text.size();
    // Both start at the same odd value because std::from_chars leaves its output alone when no
    // number is found, as for "-". A fallback that wrote something there would no longer match.
    double standard = 42;
    double fallback = 42;
    // The general format takes fixed and scientific notation but no hexadecimal, so "0x10" reads
    // as 0 and stops at the x, one character in.
    const std::from_chars_result s =
        std::from_chars(first, last, standard, std::chars_format::general);
    const std::from_chars_result f =
        solid_internal::StrtodFromChars(first, last, fallback);
    EXPECT_EQ(f.ec, s.ec) << text;
    // The offset shows how much was taken as the number: 4 for "12.5.3", and 7 for "-1.5e+3x".
    EXPECT_EQ(f.ptr - first, s.ptr - first) << text;
    // A NaN equals nothing, itself included, and its sign and payload bits may differ, so it is
    // only checked to be one.
    if (std::isnan(standard)) {
      EXPECT_TRUE(std::isnan(fallback)) << text;
    } else {
      // Compared as bits because == would take -0 for 0, and "-0" must keep its sign.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(fallback),
                std::bit_cast<std::uint64_t>(standard))
          << text;
    }
  }
}

TEST(PortableTest, TableCrcIsZlibs) {
  std::mt19937 random(3);
  std::vector<std::uint8_t> data(70000);
  for (std::uint8_t& b : data) b = static_cast<std::uint8_t>(random());
  // Sizes 7, 8 and 9 lie on both sides of an eight-byte step, and 70000 is past what 16 bits can
  // count.
  for (const std::size_t size : {0u, 1u, 7u, 8u, 9u, 1000u, 70000u}) {
    const auto zlib = static_cast<std::uint32_t>(
        crc32(0, data.data(), static_cast<uInt>(size)));
    EXPECT_EQ(threemf_internal::TableCrc32(0, data.data(), size), zlib);
    // Cut anywhere, the pieces' CRCs combine into the whole's.
    for (const std::size_t cut : {std::size_t{0}, size / 3, size}) {
      const std::uint32_t a = threemf_internal::TableCrc32(0, data.data(), cut);
      // The second piece starts again from 0, as if it stood alone; combining then needs its
      // length as well as both CRCs. For 1000 bytes cut at a third, the pieces are 333 and 667
      // bytes.
      const std::uint32_t b =
          threemf_internal::TableCrc32(0, data.data() + cut, size - cut);
      EXPECT_EQ(threemf_internal::TableCombineCrc(a, b, size - cut), zlib);
      // The other way to join the pieces: the first one's CRC is the starting value for the
      // second, with no combining.
      EXPECT_EQ(threemf_internal::TableCrc32(a, data.data() + cut, size - cut),
                zlib);
    }
  }
  // Lengths past 4 GiB combine as zlib's do.
  for (const std::uint64_t size :
       {std::uint64_t{1} << 32, std::uint64_t{0x123456789}}) {
    // Combining takes only two CRCs and a length, so arbitrary CRCs will do and no data of that
    // size is needed. A length cut to 32 bits would show: 1 << 32 would become 0, and 0x123456789
    // would become 0x23456789.
    EXPECT_EQ(
        threemf_internal::TableCombineCrc(0x12345678, 0x9abcdef0, size),
        crc32_combine64(0x12345678, 0x9abcdef0, static_cast<z_off64_t>(size)));
  }
}

}  // namespace
}  // namespace dorvik
