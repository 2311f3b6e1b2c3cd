#include "stl/record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace dorvik::stl_internal {
namespace {

using mesh_internal::Facet;

TEST(RecordTest, DegenerateFacetGetsTheZeroNormal) {
  // Distinct vertices on one line: the cross product has zero length.
  const Facet line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const Vec3 n = FacetNormal(line);
  EXPECT_EQ(n, (Vec3{0, 0, 0}));
  EXPECT_FALSE(std::signbit(n.x) || std::signbit(n.y) || std::signbit(n.z));
  std::uint8_t record[kRecordSize];
  EncodeRecord(line, record);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(record[i], 0) << "byte " << i;
}

TEST(RecordTest, HeaderIsZerosAndLittleEndianCount) {
  std::uint8_t header[kHeaderSize];
  EncodeHeader(0x01020304, header);
  for (int i = 0; i < 80; ++i) ASSERT_EQ(header[i], 0);
  EXPECT_EQ(header[80], 4);
  EXPECT_EQ(header[81], 3);
  EXPECT_EQ(header[82], 2);
  EXPECT_EQ(header[83], 1);
}

TEST(RecordTest, ManyRecordsAreEachFacetsRecord) {
  // Ordinary facets beside tiny, collinear, collapsed, huge and NaN ones,
  // in runs that end part way through a block of normals.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Facet> kinds = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}},
      {{0.3, -1.7, 2.25}, {0.31, -1.69, 2.2}, {0.29, -1.71, 2.3}},
      {{0, 0, 0}, {1e-80, 0, 0}, {0, 1e-80, 0}},
      {{0, 0, 0}, {1e-300, 0, 0}, {0, 1e-300, 0}},
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
      {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}},
      {{0, 0, 0}, {1e200, 0, 0}, {0, 1e200, 0}},
      {{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}},
  };
  for (std::size_t count : {std::size_t{1}, std::size_t{17}, std::size_t{40}}) {
    std::vector<Facet> facets;
    for (std::size_t i = 0; i < count; ++i) {
      Facet f = kinds[(i * 5) % kinds.size()];
      const double shift = 0.125 * static_cast<double>(i);
      f.a.x += shift;
      f.b.x += shift;
      f.c.x += shift;
      facets.push_back(f);
    }
    std::vector<std::uint8_t> many(count * kRecordSize);
    EncodeRecords(facets.data(), facets.size(), many.data());
    for (std::size_t i = 0; i < count; ++i) {
      std::uint8_t one[kRecordSize];
      EncodeRecord(facets[i], one);
      EXPECT_EQ(std::memcmp(one, many.data() + i * kRecordSize, kRecordSize), 0)
          << "facet " << i << " of " << count;
    }
  }
}

TEST(RecordTest, EncoderTellsWhenAVertexIsNotFiniteAsAFloat) {
  // Batches of three facets, the middle one of the second batch with one
  // coordinate that is no finite float: an infinity, NaN, or a double
  // beyond the floats' range. Any of A, B and C's nine makes the encoder
  // say so; a facet with no normal, or tiny ones, does not.
  // The doubles from 0x1.ffffffp127 up round to a float's infinity, and
  // those just below it to the largest float.
  const double edge = 0x1.ffffffp127;
  const double below = std::nextafter(edge, 0.0);
  ASSERT_TRUE(std::isinf(static_cast<float>(edge)));
  ASSERT_FALSE(std::isinf(static_cast<float>(below)));
  const double kinds[] = {std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::quiet_NaN(),
                          edge,
                          -edge,
                          1e300};
  const Facet plain{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const Facet line{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
  const Facet tiny{{0, 0, 0}, {1e-300, 0, 0}, {0, 1e-300, 0}};
  const Facet largest{{0, 0, 0}, {below, 0, 0}, {0, -below, 0}};
  for (const double bad : kinds) {
    for (int k = -1; k < 9; ++k) {
      Facet facets[6] = {plain, line, tiny, plain, largest, plain};
      if (k >= 0) {
        Vec3& v = k < 3 ? facets[4].a : k < 6 ? facets[4].b : facets[4].c;
        (k % 3 == 0 ? v.x : k % 3 == 1 ? v.y : v.z) = bad;
      }
      parallel_internal::ChunkedBytes records;
      RecordEncoder encoder(records);
      encoder.Take(facets, nullptr, 3);
      encoder.Take(facets + 3, nullptr, 3);
      EXPECT_EQ(encoder.VerticesFinite(), k < 0)
          << "coordinate " << k << " " << bad;
      std::uint8_t bytes[6 * kRecordSize];
      EncodeRecords(facets, 6, bytes);
      EXPECT_EQ(mesh_internal::FiniteAsFloats(facets, 6), k < 0);
    }
  }
}

}  // namespace
}  // namespace dorvik::stl_internal
