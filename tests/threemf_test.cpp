#include "threemf/package.h"

#include <sys/resource.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "files/output_file.h"
#include "objects/box.h"
#include "solid/solid.h"
#include "stl/export.h"
#include "stl/record.h"
#include "tests/support/box_examples.h"
#include "tests/support/mesh_check.h"
#include "tests/support/package_reader.h"
#include "tests/support/previous_destination.h"
#include "tests/support/stl_file.h"
#include "tests/support/weld.h"
#include "threemf/crc32.h"
#include "threemf/deflate.h"
#include "threemf/export_3mf_detail.h"
#include "threemf/model_xml.h"
#include "threemf/zip.h"

namespace dorvik {
namespace {

using testing::ReadBytes;
using testing::ReadStl;
using testing::ScratchDir;

// The STL export of `solid`, welded.
IndexedMesh Meshed(const Solid& solid, std::int64_t cells,
                   const std::string& name) {
  ScratchDir dir;
  const auto r =
      ExportSTL(solid, cells, dir / "part.stl", {.progress = nullptr});
  EXPECT_TRUE(r.ok());
  return testing::Weld(ReadStl(dir / "part.stl"), name);
}

TEST(PackageTest, ReadBackIndependently) {
  const std::vector<IndexedMesh> meshes = {
      Meshed(Sphere(1), 12, "ball"),
      Meshed(Transform(RoundedBox({3, 2, 1}, 0.2).value,
                       TranslationMatrix({5, 0, 1})),
             16, "brick & <co>")};
  ScratchDir dir;
  const auto r = Write3MF(meshes, dir / "out.3mf", {.threads = 3, .gap = 4});
  ASSERT_TRUE(r.ok()) << r.error->Text();
  EXPECT_EQ(r.value.bytes, ReadBytes(dir / "out.3mf").size());

  const testing::PackageReport report =
      testing::Read3mf(dir / "out.3mf", dir / "dump");
  ASSERT_TRUE(report.problems.empty()) << report.text;
  EXPECT_EQ(report.unit, "millimeter");
  ASSERT_EQ(report.objects.size(), 2u) << report.text;
  for (std::size_t i = 0; i < meshes.size(); ++i) {
    const testing::PackageObject& o = report.objects[i];
    EXPECT_EQ(o.id, i + 1);
    EXPECT_EQ(o.type, "model");
    EXPECT_EQ(o.name, meshes[i].name);
    EXPECT_EQ(o.vertices, meshes[i].vertices.size());
    EXPECT_EQ(o.triangles, meshes[i].triangles.size());
    EXPECT_EQ(o.unused, 0u);
    EXPECT_EQ(o.repeated, 0u);
    EXPECT_EQ(o.bad, 0u);
    // The triangles, in order, are those of the mesh given.
    const auto dumped = testing::ReadDump(dir / "dump", o.id);
    ASSERT_EQ(dumped.size(), meshes[i].triangles.size());
    for (std::size_t t = 0; t < dumped.size(); ++t) {
      for (std::size_t v = 0; v < 3; ++v) {
        ASSERT_EQ(dumped[t][v], meshes[i].vertices[meshes[i].triangles[t][v]])
            << "object " << o.id << " triangle " << t;
      }
    }
  }
  // Side by side from x = 0, 4 apart, each with its lowest y and z at 0.
  ASSERT_EQ(report.items.size(), 2u);
  EXPECT_EQ(report.items[0].object, 1u);
  EXPECT_EQ(report.items[1].object, 2u);
  const std::array<double, 9> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  double x = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& m = report.items[i].transform;
    EXPECT_TRUE(std::equal(identity.begin(), identity.end(), m.begin()));
    float lo[3] = {INFINITY, INFINITY, INFINITY};
    float hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (const auto& v : meshes[i].vertices) {
      for (int a = 0; a < 3; ++a) {
        lo[a] = std::min(lo[a], v[a]);
        hi[a] = std::max(hi[a], v[a]);
      }
    }
    EXPECT_EQ(lo[0] + m[9], x);
    EXPECT_EQ(lo[1] + m[10], 0);
    EXPECT_EQ(lo[2] + m[11], 0);
    x += double{hi[0]} - lo[0] + 4;
  }
  // Two boxes side by side never overlap.
  EXPECT_GT(x, 2 + 3 + 4);
}

TEST(PackageTest, SameBytesForAnyThreadCount) {
  // Enough vertices and triangles for several compressed pieces each.
  const std::vector<IndexedMesh> meshes = {Meshed(Sphere(1), 60, "ball")};
  ASSERT_GT(meshes[0].vertices.size(), 2 * 8192u);
  ScratchDir dir;
  std::vector<std::uint8_t> first;
  for (const unsigned threads : {1u, 2u, 5u, 64u}) {
    const std::string path = dir / ("out" + std::to_string(threads) + ".3mf");
    ASSERT_TRUE(Write3MF(meshes, path, {.threads = threads}).ok());
    const auto bytes = ReadBytes(path);
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << threads << " threads";
  }
  const testing::PackageReport report = testing::Read3mf(dir / "out1.3mf");
  EXPECT_TRUE(report.problems.empty()) << report.text;
}

// Inflates a raw deflate stream with zlib: it must end where its bytes do,
// with exactly `data`.
void ExpectInflatesTo(std::vector<std::uint8_t> stream,
                      const std::string& data) {
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  std::string out(data.size() + 16, '\0');
  z.next_in = stream.data();
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << (z.msg ? z.msg : "");
  EXPECT_EQ(z.avail_in, 0u);
  out.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_TRUE(out == data);
}

// Pieces deflated apart join into one stream that zlib inflates to the
// pieces' data in order, with the CRC joined from theirs: empty and
// one-byte pieces, model text, long runs, random bytes, and a piece longer
// than a block's tokens. A deflater used before makes each piece as a new
// one does, so the file does not depend on which thread made which piece.
TEST(DeflateTest, PiecesJoinIntoOneStream) {
  std::string text;
  for (int i = 0; i < 40000; ++i) {
    char line[64];
    text += std::string(
        line, threemf_internal::AppendTriangle(i, 7 * i + 1, 3 * i + 2, line));
  }
  std::string noise(200000, '\0');
  std::uint32_t seed = 12345;
  for (char& c : noise) {
    seed = seed * 1664525 + 1013904223;
    c = static_cast<char>(seed >> 24);
  }
  std::string letters(100000, 'a');
  for (std::size_t i = 0; i < letters.size(); ++i) {
    letters[i] = static_cast<char>('a' + (i * i / 7) % 3);
  }
  const std::vector<std::string> pieces = {
      "",    "x",     "xyzxyzxyzxyz",    text, "", std::string(300000, 'a'),
      noise, letters, text.substr(0, 99)};
  std::string whole;
  for (const std::string& p : pieces) whole += p;

  threemf_internal::Deflater deflater;
  std::vector<std::uint8_t> stream;
  std::uint32_t crc = 0;
  for (const std::string& p : pieces) {
    threemf_internal::DeflatedPiece piece;
    deflater.Deflate(p.data(), p.size(), piece);
    EXPECT_EQ(piece.raw_size, p.size());
    EXPECT_EQ(piece.crc, crc32(0, reinterpret_cast<const Bytef*>(p.data()),
                               static_cast<uInt>(p.size())));
    threemf_internal::DeflatedPiece fresh;
    threemf_internal::Deflater().Deflate(p.data(), p.size(), fresh);
    EXPECT_EQ(piece.bytes, fresh.bytes);
    stream.insert(stream.end(), piece.bytes.begin(), piece.bytes.end());
    crc = threemf_internal::CombineCrc(crc, piece.crc, piece.raw_size);
  }
  stream.insert(stream.end(), std::begin(threemf_internal::kDeflateEnd),
                std::end(threemf_internal::kDeflateEnd));
  EXPECT_EQ(crc, crc32(0, reinterpret_cast<const Bytef*>(whole.data()),
                       static_cast<uInt>(whole.size())));
  // The model text is deflated to a fourth or less: its matches are found.
  threemf_internal::DeflatedPiece piece;
  deflater.Deflate(text.data(), text.size(), piece);
  EXPECT_LT(piece.bytes.size() * 4, text.size());

  ExpectInflatesTo(stream, whole);
}

// Data of many shapes, each deflated alone and inflated by zlib: alphabets
// of one to 256 bytes, with copies of earlier runs at distances up to past
// the window and of lengths past the longest match, so that every length
// and distance code and both kinds of block are used.
TEST(DeflateTest, AnyDataInflatesToItself) {
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  auto next = [&seed](std::uint64_t below) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    return (seed >> 33) % below;
  };
  threemf_internal::Deflater deflater;
  for (int n = 0; n < 60; ++n) {
    const std::size_t size = next(n < 10 ? 40 : 150000);
    const std::uint64_t alphabet = 1 + next(n % 3 == 0 ? 256 : 8);
    std::string data;
    while (data.size() < size) {
      if (!data.empty() && next(3) == 0) {
        const std::size_t distance =
            1 + next(std::min<std::size_t>(data.size(), 40000));
        const std::size_t length = 1 + next(400);
        for (std::size_t i = 0; i < length && data.size() < size; ++i) {
          data += data[data.size() - distance];
        }
      } else {
        data += static_cast<char>(next(alphabet));
      }
    }
    SCOPED_TRACE(::testing::Message()
                 << "case " << n << ", " << size << " bytes of " << alphabet);
    threemf_internal::DeflatedPiece piece;
    deflater.Deflate(data.data(), data.size(), piece);
    std::vector<std::uint8_t> stream = piece.bytes;
    stream.insert(stream.end(), std::begin(threemf_internal::kDeflateEnd),
                  std::end(threemf_internal::kDeflateEnd));
    ExpectInflatesTo(stream, data);
  }
}

// The CRC of every length up to several folds of 64 bytes, at several
// alignments, and of long runs, is zlib's.
TEST(DeflateTest, TheCrcIsZlibs) {
  std::uint64_t seed = 0x2545f4914f6cdd1du;
  std::vector<std::uint8_t> bytes(70016);
  for (std::uint8_t& b : bytes) {
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    b = static_cast<std::uint8_t>(seed >> 56);
  }
  const auto zlib = [&](std::size_t at, std::size_t n) {
    return static_cast<std::uint32_t>(
        crc32(0, bytes.data() + at, static_cast<uInt>(n)));
  };
  for (const std::size_t at : {0, 5, 15}) {
    for (std::size_t n = 0; n <= 300; ++n) {
      ASSERT_EQ(threemf_internal::Crc32(bytes.data() + at, n), zlib(at, n))
          << n << " bytes at " << at;
    }
  }
  for (const std::size_t n : {4096, 65543, 70000}) {
    EXPECT_EQ(threemf_internal::Crc32(bytes.data() + 3, n), zlib(3, n)) << n;
  }
}

// What a piece's formatting throws, on whichever thread, is thrown again
// to the caller once every thread has ended, for one thread and for more
// threads than pieces.
TEST(DeflateTest, AFailingPieceIsThrownToTheCaller) {
  for (const unsigned threads : {1u, 4u, 64u}) {
    SCOPED_TRACE(threads);
    std::atomic<int> made{0};
    EXPECT_THROW(threemf_internal::DeflateInParallel(
                     40, threads,
                     [&](std::size_t i, std::vector<char>& text) {
                       if (i == 7) throw std::length_error("piece 7");
                       text.assign(100, 'a');
                       ++made;
                     }),
                 std::length_error);
    EXPECT_LT(made.load(), 40);
    const std::vector<threemf_internal::DeflatedPiece> pieces =
        threemf_internal::DeflateInParallel(
            3, threads, [](std::size_t i, std::vector<char>& text) {
              text.assign(10 * i, 'b');
            });
    ASSERT_EQ(pieces.size(), 3u);
    EXPECT_TRUE(pieces[0].bytes.empty());
    EXPECT_EQ(pieces[2].raw_size, 20u);
  }
}

// The vertex writer that remembers coordinates writes what AppendVertex
// writes: for the extremes of float, and for many more distinct values
// than it has entries, met again after others took their entries.
TEST(ModelXmlTest, RememberedCoordinatesAreWrittenAsFormatted) {
  std::vector<float> values = {0.0F,
                               -0.0F,
                               1.0F,
                               -51.5F,
                               1e-45F,
                               std::numeric_limits<float>::min(),
                               -std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN(),
                               0.1F,
                               123456.789F};
  for (int i = 0; i < 20000; ++i) {
    values.push_back(0.37F * static_cast<float>(i) - 2000.0F);
  }
  threemf_internal::VertexWriter writer;
  std::string expected(threemf_internal::kMaxVertexText, '\0');
  std::string got(threemf_internal::kMaxVertexText, '\0');
  for (int round = 0; round < 2; ++round) {
    for (std::size_t i = 0; i + 2 < values.size(); ++i) {
      const float x = values[i];
      const float y = values[(i * 7) % values.size()];
      const float z = values[i % 11];
      const char* e = threemf_internal::AppendVertex(x, y, z, expected.data());
      const char* g = writer.Append(x, y, z, got.data());
      ASSERT_EQ(std::string_view(got.data(), g - got.data()),
                std::string_view(expected.data(), e - expected.data()))
          << "round " << round << " vertex " << i;
    }
  }
}

// An entry past 4 GiB has its sizes in the ZIP64 extra field of the
// central directory. The sizes are counted without the bytes being
// written, so only the directory is read back, by Python's zipfile.
TEST(ZipTest, SizesPast4GiBUseZip64) {
  ScratchDir dir;
  const std::string path = dir / "big.zip";
  {
    Result<files_internal::OutputFile> file =
        files_internal::OutputFile::Open(path);
    ASSERT_TRUE(file.ok());
    threemf_internal::ZipWriter zip(file.value);
    ASSERT_FALSE(zip.AddEntry("small.txt", "some text"));
    ASSERT_FALSE(zip.BeginEntry("big.model"));
    zip.CountPiece(0, std::uint64_t{5} << 30, std::uint64_t{3} << 30);
    ASSERT_FALSE(zip.EndEntry());
    ASSERT_FALSE(zip.Finish());
    ASSERT_FALSE(file.value.Commit());
  }
  std::FILE* pipe = popen(
      ("python3 -c \"import sys, zipfile\n"
       "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
       "    print(i.filename, i.file_size, i.compress_size, i.date_time)\" '" +
       path + "'")
          .c_str(),
      "r");
  ASSERT_NE(pipe, nullptr);
  std::string text;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
  EXPECT_EQ(pclose(pipe), 0);
  // The small entry's compressed size is the deflater's; the big one's is as
  // counted, with the two bytes that end the stream.
  EXPECT_EQ(text.substr(text.find('\n') + 1),
            "big.model 5368709120 3221225474 (1980, 1, 1, 0, 0, 0)\n");
  EXPECT_EQ(text.substr(0, 10), "small.txt ");
}

using PackageFailureTest = testing::PreviousDestinationTest;

TEST_F(PackageFailureTest, BadMeshesAreRefused) {
  const IndexedMesh good{
      "good", {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}};
  auto with = [&](auto change) {
    IndexedMesh m = good;
    change(m);
    return std::vector<IndexedMesh>{good, m};
  };
  const struct {
    std::vector<IndexedMesh> meshes;
    std::string error;
  } cases[] = {
      {{}, "no objects"},
      {with([](IndexedMesh& m) { m.triangles.clear(); }),
       "object \"good\" has no triangles"},
      {with([](IndexedMesh& m) { m.triangles[0][2] = 3; }),
       "object \"good\" has triangle 0 with indices out of range or repeated"},
      {with([](IndexedMesh& m) { m.triangles[0][2] = 0; }),
       "object \"good\" has triangle 0 with indices out of range or repeated"},
      {with([](IndexedMesh& m) { m.vertices[1][2] = NAN; }),
       "object \"good\" has vertex 1 not finite"},
      {with([](IndexedMesh& m) { m.vertices[2][0] = -INFINITY; }),
       "object \"good\" has vertex 2 not finite"},
  };
  for (const auto& c : cases) {
    const auto r = Write3MF(c.meshes, dest);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->Text(), "export " + dest + ": " + c.error);
  }
  ExpectUntouched();
}

TEST_F(PackageFailureTest, FileFailures) {
  const std::vector<IndexedMesh> meshes = {Meshed(Sphere(1), 30, "ball")};
  const std::string missing = dir / "missing/out.3mf";
  const auto r = Write3MF(meshes, missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error->Text(), "open " + missing + ": no such file or directory");

  // A file-size limit makes a write fail with EFBIG part way through.
  const int status = testing::InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const auto failed = Write3MF(meshes, dest, {.threads = 4});
    return !failed.ok() &&
                   failed.error->Text() == "write " + dest + ": file too large"
               ? 0
               : 1;
  });
  EXPECT_EQ(status, 0);
  ExpectUntouched();
}

// The 3MF export of the parts, quietly, or the error's text.
std::string Export(const std::vector<NamedSolid>& parts, std::int64_t cells,
                   const std::string& path, ExportOptions options = {},
                   const threemf_internal::Export3MFHooks& hooks = {}) {
  options.progress = nullptr;
  const auto r =
      threemf_internal::Export3MF(parts, cells, path, options, hooks);
  return r.ok() ? "" : r.error->Text();
}

// Within one step of the 32-bit floats: where two leaf cubes computed a
// vertex each in its own way, the package has the first one's.
bool Near(const std::array<float, 3>& a, const std::array<float, 3>& b) {
  for (std::size_t i = 0; i < 3; ++i) {
    if (a[i] != b[i] && std::nextafter(a[i], b[i]) != b[i]) return false;
  }
  return true;
}

TEST(Export3MFTest, TheStlExportsTrianglesWithEachVertexOnce) {
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const std::vector<NamedSolid> parts = {{"shell", shell},
                                         {"ball", Sphere(20)}};
  const std::int64_t cells = 90;
  ScratchDir dir;
  ExportOptions options;
  options.progress = nullptr;
  const auto r = Export3MF(parts, cells, dir / "out.3mf", options);
  ASSERT_TRUE(r.ok()) << r.error->Text();
  EXPECT_EQ(r.value.bytes, ReadBytes(dir / "out.3mf").size());

  const testing::PackageReport report =
      testing::Read3mf(dir / "out.3mf", dir / "dump");
  ASSERT_TRUE(report.problems.empty()) << report.text;
  EXPECT_EQ(report.unit, "millimeter");
  ASSERT_EQ(report.objects.size(), 2u);
  ASSERT_EQ(report.items.size(), 2u);
  std::uint64_t triangles = 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    ASSERT_TRUE(
        ExportSTL(parts[i].solid, cells, dir / "part.stl", options).ok());
    const testing::StlFile stl = ReadStl(dir / "part.stl");
    const testing::PackageObject& o = report.objects[i];
    EXPECT_EQ(o.name, parts[i].name);
    EXPECT_EQ(o.type, "model");
    EXPECT_EQ(o.unused, 0u) << o.name;
    EXPECT_EQ(o.repeated, 0u) << o.name;
    EXPECT_EQ(o.bad, 0u) << o.name;
    // The STL file's facets, in its order; its distinct vertices are the
    // package's.
    const auto dumped = testing::ReadDump(dir / "dump", o.id);
    ASSERT_EQ(dumped.size(), stl.records.size()) << o.name;
    EXPECT_EQ(o.triangles, stl.records.size());
    EXPECT_EQ(o.vertices, testing::Weld(stl, "").vertices.size());
    std::size_t inexact = 0;
    std::vector<std::uint8_t> rebuilt(stl_internal::kHeaderSize);
    stl_internal::EncodeHeader(static_cast<std::uint32_t>(dumped.size()),
                               rebuilt.data());
    for (std::size_t t = 0; t < dumped.size(); ++t) {
      for (std::size_t v = 0; v < 3; ++v) {
        ASSERT_TRUE(Near(dumped[t][v], stl.records[t].vertex[v]))
            << o.name << " triangle " << t;
        inexact += dumped[t][v] != stl.records[t].vertex[v] ? 1 : 0;
      }
      auto vec = [&](std::size_t v) {
        return Vec3{dumped[t][v][0], dumped[t][v][1], dumped[t][v][2]};
      };
      const std::size_t at = rebuilt.size();
      rebuilt.resize(at + stl_internal::kRecordSize);
      stl_internal::EncodeRecord({vec(0), vec(1), vec(2)}, rebuilt.data() + at);
    }
    EXPECT_LT(inexact, dumped.size() / 1000) << o.name;
    const testing::MeshReport check =
        testing::CheckMesh(rebuilt.data(), rebuilt.size());
    EXPECT_TRUE(check.ok()) << o.name << ": " << check.Summary();
    triangles += o.triangles;
  }
  EXPECT_EQ(r.value.facets, triangles);
  // The second object stands beside the first, both on z = 0.
  EXPECT_EQ(report.items[0].transform[9], 53);
  EXPECT_EQ(report.items[0].transform[11], 53);
  EXPECT_GT(report.items[1].transform[9], 106 + 10);
}

TEST(Export3MFTest, SameBytesForAnyThreadCountAndHeldFacets) {
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const std::vector<NamedSolid> parts = {{"shell", shell},
                                         {"ball", Sphere(30)}};
  ScratchDir dir;
  std::vector<std::uint8_t> first;
  const struct {
    unsigned threads;
    std::size_t budget;
  } runs[] = {{1, std::size_t{16} << 20},  {1, 0},  {3, 200000},
              {16, std::size_t{16} << 20}, {16, 0}, {64, 100000}};
  for (const auto& run : runs) {
    EXPECT_EQ(Export(parts, 120, dir / "out.3mf", {.threads = run.threads},
                     {.hold_budget = run.budget}),
              "");
    const auto bytes = ReadBytes(dir / "out.3mf");
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first)
        << run.threads << " threads, budget " << run.budget;
  }
}

TEST(Export3MFTest, APieceTooLargeToHoldIsMeshedAgain) {
  // A field that changes sign across every cell: its one piece names more
  // vertices than a kept piece's 16-bit ranks reach, so the first pass
  // keeps nothing and the second meshes it again, the same file.
  const double k = 3.14159265358979 * 31;
  const Solid waves = FieldSolid({{0, 0, 0}, {1, 1, 1}}, [k](const Vec3& p) {
    // Small enough to bound the distance, as the emptiness tests need.
    return 1e-3 * std::sin(k * p.x) * std::sin(k * p.y) * std::sin(k * p.z);
  });
  ScratchDir dir;
  std::vector<std::uint8_t> first;
  for (const std::size_t budget : {std::size_t{16} << 20, std::size_t{0}}) {
    EXPECT_EQ(Export({{"waves", waves}}, 31, dir / "out.3mf", {},
                     {.hold_budget = budget}),
              "");
    const auto bytes = ReadBytes(dir / "out.3mf");
    if (first.empty()) first = bytes;
    EXPECT_TRUE(bytes == first) << "budget " << budget;
  }
}

TEST(Export3MFTest, ProgressCountsBothPassesOfEachPart) {
  ScratchDir dir;
  std::vector<ExportProgress> calls;
  ExportOptions options;
  options.progress = nullptr;
  options.threads = 4;
  options.on_progress = [&](const ExportProgress& p) {
    calls.push_back(p);
    return true;
  };
  const auto r = Export3MF({{"a", Sphere(1)}, {"b", Sphere(2)}}, 40,
                           dir / "out.3mf", options);
  ASSERT_TRUE(r.ok()) << r.error->Text();
  ASSERT_GE(calls.size(), 5u);
  for (std::size_t i = 1; i < calls.size(); ++i) {
    EXPECT_GE(calls[i].done, calls[i - 1].done);
    EXPECT_GE(calls[i].facets, calls[i - 1].facets);
    EXPECT_EQ(calls[i].total, calls[0].total);
  }
  EXPECT_EQ(calls.back().done, calls.back().total);
  EXPECT_EQ(calls.back().facets, r.value.facets);

  // Returning false cancels the export.
  options.on_progress = [](const ExportProgress&) { return false; };
  const auto stopped =
      Export3MF({{"a", Sphere(1)}}, 40, dir / "stopped.3mf", options);
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error->Text(),
            "export " + (dir / "stopped.3mf") + ": cancelled");
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"out.3mf"});
}

using Export3MFFailureTest = testing::PreviousDestinationTest;

TEST_F(Export3MFFailureTest, AMeshPastTheMemoryBudgetStopsAtOnce) {
  // The exports that hold what grows with the cell count: the package's
  // shared vertices, and the whole mesh when it is simplified, as a
  // package or as an STL file. Past 1 MiB they stop early in the meshing
  // (by the field evaluations, against the plain STL export's one pass),
  // and leave nothing.
  const Solid shell = BottomBox3D(testing::ExampleParams()).value;
  const std::int64_t cells = 600;
  ScratchDir plain;
  const auto stl =
      ExportSTL(shell, cells, plain / "out.stl", {.progress = nullptr});
  ASSERT_TRUE(stl.ok());
  const struct {
    bool package;
    std::optional<double> simplify;
    double most;  // of the plain export's evaluations
  } cases[] = {
      {true, std::nullopt, 0.75}, {true, 0.01, 0.5}, {false, 0.01, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.package ? "3MF" : "STL") +
                 (c.simplify ? ", simplified" : ""));
    const ExportOptions options{
        .progress = nullptr, .simplify = c.simplify, .memory_mib = 1};
    const auto r = c.package
                       ? Export3MF({{"shell", shell}}, cells, dest, options)
                       : ExportSTL(shell, cells, dest, options);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error->Text(),
              "export " + dest +
                  ": the mesh needs more than 1 MiB at this cell count");
    EXPECT_LT(static_cast<double>(r.value.evaluations),
              c.most * static_cast<double>(stl.value.evaluations));
    ExpectUntouched();
  }
}

TEST_F(Export3MFFailureTest, RefusedPartsAndFailedWrites) {
  const Solid ball = Sphere(1);
  const Solid nothing =
      FieldSolid({{0, 0, 0}, {1, 1, 1}}, [](const Vec3&) { return 1.0; });
  const std::string missing = dir / "missing/out.3mf";
  // The same refusals with the parts simplified, which mesh each part whole
  // before the package is opened.
  for (const std::optional<double> simplify :
       {std::optional<double>(), {0.05}}) {
    SCOPED_TRACE(simplify.has_value());
    const ExportOptions options{.simplify = simplify};
    EXPECT_EQ(Export({}, 10, dest, options), "export " + dest + ": no parts");
    EXPECT_EQ(Export({{"ball", ball}}, 0, dest, options),
              "export " + dest + ": ball: the cell count 0 is below 1");
    EXPECT_EQ(Export({{"ball", ball}, {"nothing", nothing}}, 10, dest, options),
              "export " + dest + ": nothing: the part is empty");
    EXPECT_EQ(Export({{"ball", ball}}, 10, missing, options),
              "open " + missing + ": no such file or directory");
    std::atomic<bool> cancel{true};
    ExportOptions cancelled = options;
    cancelled.cancel = &cancel;
    EXPECT_EQ(Export({{"ball", ball}}, 10, dest, cancelled),
              "export " + dest + ": cancelled");
  }
  EXPECT_EQ(Export({{"ball", ball}}, 10, dest, {.simplify = -1}),
            "export " + dest +
                ": the simplification's tolerance -1 is negative or not "
                "finite");

  // A file-size limit makes a write fail with EFBIG part way through.
  const int status = testing::InChild([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{20000, 20000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::string error =
        Export({{"ball", ball}}, 60, dest, {.threads = 4});
    return error == "write " + dest + ": file too large" ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  ExpectUntouched();
}

}  // namespace
}  // namespace dorvik
