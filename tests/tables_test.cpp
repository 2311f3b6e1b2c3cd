/*
 * Checks the two marching-cubes tables, first against text files of reference rows, then against
 * each other without any file. The row reader turns each data line into a list of integers, so
 * both files share one parser and the first test compares whole rows by case number.
 */
#include "mesh/tables.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace dorvik::mesh_internal {
namespace {

// The tables' rows as lists of numbers, read from the data file
// "INDEX: N N N ...", skipping comments.
std::vector<std::vector<int>> ReadRows(const std::string& path) {
  std::vector<std::vector<int>> rows;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    // A line without a colon is parsed whole, since npos + 1 wraps to 0; base 0 below accepts both
    // 0x109 and 265.
    std::istringstream fields(line.substr(line.find(':') + 1));
    std::vector<int> row;
    std::string field;
    while (fields >> field) row.push_back(std::stoi(field, nullptr, 0));
    rows.push_back(row);
  }
  return rows;
}

TEST(TablesTest, MatchTheReferenceData) {
  const std::string dir = DORVIK_TEST_DATA;
  const auto edges = ReadRows(dir + "/marching-cubes-edges.txt");
  const auto triangles = ReadRows(dir + "/marching-cubes-triangles.txt");
  // An unreadable file gives no rows and stops here, before edges[c] could index past the end.
  ASSERT_EQ(edges.size(), 256u) << "the edge table in " << dir;
  ASSERT_EQ(triangles.size(), 256u) << "the triangle table in " << dir;
  for (int c = 0; c < 256; ++c) {
    ASSERT_EQ(edges[c].size(), 1u);
    EXPECT_EQ(kEdgeTable[c], edges[c][0]) << "case " << c;
    std::vector<int> row;
    for (int i = 0; kTriangleTable[c][i] >= 0; ++i) {
      row.push_back(kTriangleTable[c][i]);
    }
    EXPECT_EQ(row, triangles[c]) << "case " << c;
  }
}

TEST(TablesTest, RowsUseExactlyTheCrossedEdges) {
  int rows_with[6] = {};
  int triangles = 0;
  for (int c = 0; c < 256; ++c) {
    unsigned used = 0;
    int n = 0;
    while (kTriangleTable[c][n] >= 0) used |= 1u << kTriangleTable[c][n++];
    ASSERT_EQ(n % 3, 0);
    // Edge e sets bit e, so a row using edges 0, 3 and 8 must match mask 0x109.
    EXPECT_EQ(used, kEdgeTable[c]) << "case " << c;
    ++rows_with[n / 3];
    triangles += n / 3;
  }
  EXPECT_EQ(kEdgeTable[1], 0x109);
  // The counts below agree: 16 + 2*50 + 3*80 + 4*76 + 5*32 = 820, over 256 rows.
  EXPECT_EQ(triangles, 820);
  EXPECT_EQ(rows_with[0], 2);
  EXPECT_EQ(rows_with[1], 16);
  EXPECT_EQ(rows_with[2], 50);
  EXPECT_EQ(rows_with[3], 80);
  EXPECT_EQ(rows_with[4], 76);
  EXPECT_EQ(rows_with[5], 32);
}

}  // namespace
}  // namespace dorvik::mesh_internal
