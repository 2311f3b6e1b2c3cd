/*
 * Walks the bytes of a binary STL file and gathers counts, volume and problems in a MeshReport.
 * CheckMeshFile loads the file for CheckMesh, whose Checker tests header and size, then takes the
 * records one by one. Each finite record adds to the volume, has its normal tested and its corners
 * numbered by exact position; unless it collapsed, it also leaves three half edges. Edges must run
 * after the last record, since only then is it known how many facets use an edge.
 */
#include "tests/support/mesh_check.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unordered_map>

#include "tests/support/stl_file.h"

namespace dorvik::testing {
namespace {

constexpr std::size_t kHeader = 84;
// Twelve 32-bit floats, the normal and three corners, then a 16-bit attribute: 48 + 2 bytes,
// without padding.
constexpr std::size_t kRecord = 50;

using Float3 = std::array<float, 3>;

bool Finite(const Float3& v) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

// Vertices are compared as numbers: -0 and +0 are the same vertex.
struct VertexKey {
  std::array<std::uint32_t, 3> bits;
  bool operator==(const VertexKey&) const = default;
};

VertexKey KeyOf(const Float3& v) {
  VertexKey k;
  for (int i = 0; i < 3; ++i) {
    // -0.0f == 0 holds, so both zeros get the bits of +0; otherwise one corner could become two
    // vertices and its edges would look open.
    const float c = v[i] == 0 ? 0.0f : v[i];
    std::memcpy(&k.bits[i], &c, sizeof c);
  }
  return k;
}

struct VertexHash {
  std::size_t operator()(const VertexKey& k) const {
    std::uint64_t h = 1469598103934665603ull;
    for (std::uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
    // Multiplication carries only upwards, so the high bits are folded back into the low ones.
    return static_cast<std::size_t>(h ^ (h >> 29));
  }
};

struct Vec {
  double x, y, z;
};

Vec ToVec(const Float3& f) { return {f[0], f[1], f[2]}; }
Vec Sub(const Vec& a, const Vec& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
Vec Cross(const Vec& a, const Vec& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Dot(const Vec& a, const Vec& b) {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
double Length(const Vec& a) { return std::sqrt(Dot(a, a)); }

std::string Str(const Float3& v) {
  std::ostringstream s;
  s.precision(9);
  // Nine significant digits tell any two 32-bit floats apart.
  s << "(" << v[0] << ", " << v[1] << ", " << v[2] << ")";
  return s.str();
}

class Checker {
 public:
  Checker(const MeshCheckOptions& options, MeshReport& report)
      : options_(options), report_(report) {}

  void Problem(const std::string& text) {
    if (report_.problems.size() < options_.max_problems) {
      report_.problems.push_back(text);
    }
    // Counted even when the text is dropped, so ok() stays right with max_problems at 0.
    ++report_.problem_count;
  }

  void Run(const std::uint8_t* data, std::size_t size) {
    if (size < kHeader) {
      Problem("the file is " + std::to_string(size) +
              " bytes long, shorter than the 84-byte header");
      return;
    }
    for (std::size_t i = 0; i < 80; ++i) {
      if (data[i] != 0) {
        Problem("header byte " + std::to_string(i) + " is " +
                std::to_string(data[i]) + ", not 0");
        break;
      }
    }
    report_.count = U32At(data + 80);
    // Computed in 64 bits, as a large count times 50 overflows 32. Twelve facets need 84 + 600 =
    // 684 bytes.
    const std::uint64_t want = kHeader + kRecord * std::uint64_t{report_.count};
    if (size != want) {
      Problem("the count " + std::to_string(report_.count) + " needs " +
              std::to_string(want) + " bytes, the file has " +
              std::to_string(size));
    }
    // Only whole records are read, and no more than the header counts, so a file of the wrong size
    // is still checked as far as it goes: 650 bytes with a count of 12 give 566 / 50 = 11 records.
    report_.records = (size - kHeader) / kRecord;
    if (report_.records > report_.count) report_.records = report_.count;

    for (std::uint32_t k = 0; k < report_.records; ++k) {
      CheckRecord(k, DecodeRecord(data + kHeader + kRecord * k));
    }
    Edges();
  }

 private:
  static std::string At(std::uint32_t k) {
    return "facet " + std::to_string(k);
  }

  void CheckRecord(std::uint32_t k, const Record& f) {
    if (f.attribute != 0) {
      Problem(At(k) + ": attribute " + std::to_string(f.attribute) + ", not 0");
    }
    if (!Finite(f.normal) || !Finite(f.vertex[0]) || !Finite(f.vertex[1]) ||
        !Finite(f.vertex[2])) {
      ++report_.non_finite;
      if (!options_.allow_non_finite) {
        Problem(At(k) + ": NaN or infinity, normal " + Str(f.normal) +
                ", vertices " + Str(f.vertex[0]) + " " + Str(f.vertex[1]) +
                " " + Str(f.vertex[2]));
      }
      return;
    }

    const Vec a = ToVec(f.vertex[0]);
    const Vec b = ToVec(f.vertex[1]);
    const Vec c = ToVec(f.vertex[2]);
    // The signed volume of the tetrahedron from the origin to the facet; over a closed surface the
    // parts outside cancel. Corners (1,0,0), (0,1,0), (0,0,1) give 1/6. On an open mesh the sum
    // depends on where the origin lies.
    report_.volume += Dot(a, Cross(b, c)) / 6;
    NormalAgrees(k, f, a, b, c);

    std::array<std::uint32_t, 3> id;
    for (int i = 0; i < 3; ++i) id[i] = VertexId(f.vertex[i]);
    // Corners 4, 4, 7 would add the edges 4-4, 4-7 and 7-4, making a sound edge 4-7 between the
    // two neighbours look used twice each way.
    if (id[0] == id[1] || id[1] == id[2] || id[0] == id[2]) {
      ++report_.collapsed;
      return;
    }
    for (int i = 0; i < 3; ++i) {
      const std::uint32_t u = id[i];
      const std::uint32_t v = id[(i + 1) % 3];
      // One entry per directed edge: the undirected edge (lo, hi) and
      // whether it runs from lo to hi.
      const std::uint64_t lo = std::min(u, v);
      const std::uint64_t hi = std::max(u, v);
      // Both facets at an edge get the same key: 4 to 7 and 7 to 4 are each 4 << 32 | 7, the first
      // forward, the second not.
      half_edges_.push_back({lo << 32 | hi, k, u < v});
    }
  }

  // The written normal is the 64-bit cross product made unit and rounded;
  // the one computed here is from vertices rounded to 32 bits, which moves
  // each by up to `delta`. The two must agree within what that rounding
  // allows: for a thin facet that is a wide angle, for a normal one a small
  // fraction of a degree.
  void NormalAgrees(std::uint32_t k, const Record& f, const Vec& a,
                    const Vec& b, const Vec& c) {
    const Vec n = ToVec(f.normal);
    const Vec u = Sub(b, a);
    const Vec w = Sub(c, a);
    const Vec cross = Cross(u, w);
    const double area2 = Length(cross);

    float largest = 0;
    for (const Float3& v : f.vertex) {
      for (float x : v) largest = std::max(largest, std::fabs(x));
    }
    const double ulp =
        static_cast<double>(std::nextafter(largest, INFINITY)) - largest;
    // Half a unit in the last place on each of three axes, taken at the facet's largest
    // coordinate: for 100 the unit is 2^-17, so delta is about 6.6e-6.
    const double delta = std::sqrt(3.0) * 0.5 * ulp;
    // Each side joins two moved corners and so shifts by up to 2 delta; this bounds the resulting
    // change in the cross product. The last term covers 64-bit rounding.
    const double slack =
        2 * delta * (Length(u) + Length(w)) + 4 * delta * delta + 1e-12 * area2;

    const double length = Length(n);
    if (length == 0) {
      ++report_.zero_normals;
      // A zero normal is accepted only where rounding could account for the whole area.
      if (area2 > slack) {
        Problem(At(k) + ": zero normal on a facet of area " +
                std::to_string(area2 / 2));
      }
      return;
    }
    if (options_.unit_normals && std::fabs(length - 1) > 1e-5) {
      Problem(At(k) + ": normal " + Str(f.normal) + " of length " +
              std::to_string(length));
      return;
    }
    // The dot product is length * area2 * cos(angle), so nothing is divided by an area that may be
    // 0. With negligible slack the angle may reach about 0.26 degrees; once 2.1 * slack exceeds
    // twice area2, any direction passes.
    if (Dot(n, cross) < length * (area2 * (1 - 1e-5) - 2.1 * slack)) {
      Problem(At(k) + ": normal " + Str(f.normal) +
              " disagrees with the winding of " + Str(f.vertex[0]) + " " +
              Str(f.vertex[1]) + " " + Str(f.vertex[2]));
    }
  }

  std::uint32_t VertexId(const Float3& v) {
    // The next free number is the size of positions_, so an id is also the index of its corner
    // there.
    const auto [it, inserted] = ids_.try_emplace(
        KeyOf(v), static_cast<std::uint32_t>(positions_.size()));
    if (inserted) positions_.push_back(v);
    return it->second;
  }

  void Edges() {
    report_.vertices = positions_.size();
    // Sorting brings the uses of an edge together; ties go by facet, so a message names the lowest
    // facet on the edge.
    std::sort(half_edges_.begin(), half_edges_.end(),
              [](const HalfEdge& x, const HalfEdge& y) {
                return x.edge != y.edge ? x.edge < y.edge : x.facet < y.facet;
              });
    for (std::size_t i = 0; i < half_edges_.size();) {
      std::size_t j = i;
      int forward = 0;
      int backward = 0;
      for (;
           j < half_edges_.size() && half_edges_[j].edge == half_edges_[i].edge;
           ++j) {
        (half_edges_[j].forward ? forward : backward) += 1;
      }
      ++report_.edges;
      const HalfEdge& e = half_edges_[i];
      // One use each way is sound. 1 and 0 is a hole's rim, 2 and 0 two neighbours wound
      // oppositely, 2 and 1 a third facet on the edge.
      if (forward + backward == 1) {
        ++report_.open_edges;
        if (options_.closed) Problem(Where(e) + ": used by one facet only");
      } else if (forward != 1 || backward != 1) {
        ++report_.bad_edges;
        if (options_.manifold)
          Problem(Where(e) + ": used " + std::to_string(forward) +
                  " times one way and " + std::to_string(backward) +
                  " times the other");
      }
      i = j;
    }
  }

  struct HalfEdge {
    std::uint64_t edge;
    std::uint32_t facet;
    bool forward;
  };

  std::string Where(const HalfEdge& e) const {
    // Unpacks the key, lower vertex number first, whichever way the facet runs.
    return "edge " + Str(positions_[e.edge >> 32]) + " - " +
           Str(positions_[e.edge & 0xffffffffu]) + " of facet " +
           std::to_string(e.facet);
  }

  const MeshCheckOptions& options_;
  MeshReport& report_;
  std::unordered_map<VertexKey, std::uint32_t, VertexHash> ids_;
  std::vector<Float3> positions_;
  std::vector<HalfEdge> half_edges_;
};

}  // namespace

std::string MeshReport::Summary() const {
  std::ostringstream s;
  s.precision(10);
  s << count << " facets in the header, " << records << " records, " << vertices
    << " vertices, " << edges << " edges, " << open_edges << " open, "
    << bad_edges << " bad, " << collapsed << " collapsed, " << non_finite
    << " non-finite, " << zero_normals << " zero normals, volume " << volume
    << "; " << problem_count << " problems";
  for (const std::string& p : problems) s << "\n  " << p;
  return s.str();
}

MeshReport CheckMesh(const std::uint8_t* data, std::size_t size,
                     const MeshCheckOptions& options) {
  MeshReport report;
  Checker(options, report).Run(data, size);
  return report;
}

MeshReport CheckMeshFile(const std::string& path,
                         const MeshCheckOptions& options) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    MeshReport report;
    // Set by hand, as no Checker runs here; ok() must be false though all the figures are 0.
    report.problem_count = 1;
    report.problems.push_back("cannot read " + path);
    return report;
  }
  // Stream buffer iterators take the bytes raw; formatted extraction would skip those that look
  // like white space.
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  return CheckMesh(bytes.data(), bytes.size(), options);
}

}  // namespace dorvik::testing
