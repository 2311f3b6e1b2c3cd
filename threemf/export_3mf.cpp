#include "threemf/export_3mf.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>

#include "exports/export_sink.h"
#include "exports/part_grids.h"
#include "exports/simplified_part.h"
#include "exports/thrown.h"
#include "mesh/grid.h"
#include "mesh/key_index.h"
#include "mesh/mesh.h"
#include "mesh/mesher.h"
#include "mesh/pieces.h"
#include "parallel/processors.h"
#include "threemf/deflate.h"
#include "threemf/export_3mf_detail.h"
#include "threemf/export_3mf_simplified.h"
#include "threemf/model_xml.h"
#include "threemf/package_writer.h"

namespace dorvik {

namespace threemf_internal {

using exports_internal::ExportSink;
using exports_internal::PartGrids;
using mesh_internal::Cube;
using mesh_internal::Grid;
using mesh_internal::IsInner;
using mesh_internal::KeyIndex;
using mesh_internal::kPieceLevel;
using mesh_internal::LastPieceMeeting;
using mesh_internal::PieceWalk;
using mesh_internal::VertexKey;
using mesh_internal::WalkOrder;
using parallel_internal::JobThreads;

namespace {

// The space between neighbouring objects on the plate, in millimetres.
constexpr double kGap = 10;

// The vertices listed at once when the shared ones are written, and the
// pieces of them made before they are written.
constexpr std::size_t kSharedPiece = 8192;
constexpr std::size_t kSharedBatch = 64;

// A piece's facets as the first pass met them, kept so that the second
// pass need not mesh the piece again: which of its vertices, in the order
// first met, are inner ones, and its triangles as ranks in that order,
// 16 bits each: a piece of more vertices is not kept.
struct HeldPiece {
  bool kept = false;
  std::vector<std::uint8_t> inner;
  std::vector<std::uint16_t> corners;
  std::size_t bytes() const {
    return inner.capacity() * sizeof(inner[0]) +
           corners.capacity() * sizeof(corners[0]);
  }
};

// The most vertices of a piece whose facets are kept.
constexpr std::size_t kMostHeldVertices = std::size_t{1} << 16;

// The shared vertices the window holds before it first forgets those no
// piece still to come meets; after that, twice those it kept.
constexpr std::size_t kLeastForgetting = 1024;

// A part is meshed twice, each time in the same pieces and order. The
// first pass lists the vertices: each piece those that no other piece can
// meet (its inner vertices), in the order its facets first name them; the
// vertices on the pieces' faces, which neighbouring pieces share, are
// ranked, each once, in the order the file's facets first name them, and
// listed after all the pieces' inner ones. The second pass writes the
// triangles, with every vertex's number known: an inner vertex's is its
// piece's first number and its rank in the piece, a shared one's is the
// rank the first pass noted for the piece's shared vertices, in the order
// the piece first names them.
//
// So the vertices of all the facets are never held at once. Those on the
// pieces' faces are held as coordinates until they are listed, and as
// the ranks of each piece's; only those on the open faces of the pieces
// still to come are held by key, in `window`: the first pass forgets a
// vertex once it is past the last piece that meets it.
struct Numbering {
  Numbering(std::size_t budget, unsigned piece_level, unsigned top_level)
      : hold_budget(budget), piece_level(piece_level), top_level(top_level) {}

  std::vector<std::uint32_t> first_inner;  // of each piece, in order
  std::uint64_t inner = 0;                 // the inner vertices of all
  // The shared vertices that pieces still to come may name, by key: their
  // ranks.
  KeyIndex window;
  std::size_t forget_at = kLeastForgetting;
  // The ranks of each piece's shared vertices, from first_rank[k] on for
  // piece k, in the order it first names them.
  std::deque<std::uint32_t> ranks;
  std::vector<std::uint64_t> first_rank;
  std::deque<std::array<float, 3>> shared_at;  // by rank, until listed
  Bounds bounds{{INFINITY, INFINITY, INFINITY},
                {-INFINITY, -INFINITY, -INFINITY}};
  bool non_finite = false;
  // The facets the first pass keeps for the second: all of a part's, or,
  // once a piece would pass the budget, none. Each encoder of the first
  // pass keeps its pieces in a list of its own (`kept`, one per encoder,
  // made before the threads start); once the first pass has ended they
  // are put in piece order (`held`), where the second pass's encoders read
  // them. So the memory goes to the facets where the mesh is small enough
  // to be kept whole, and to the vertices shared between pieces where it
  // is not.
  std::deque<std::vector<std::pair<std::size_t, HeldPiece>>> kept;
  std::vector<HeldPiece> held;
  std::atomic<std::size_t> held_bytes{0};
  const std::size_t hold_budget;
  std::atomic<bool> overflowed{false};
  const unsigned piece_level;
  const unsigned top_level;

  // The bytes of what grows with the mesh, for the memory budget: the
  // shared vertices' coordinates and ranks, the window, the pieces' first
  // numbers. The facets held are not counted: they are bounded apart.
  std::uint64_t Bytes() const {
    return shared_at.size() * sizeof(shared_at[0]) +
           ranks.size() * sizeof(ranks[0]) +
           first_inner.size() * sizeof(first_inner[0]) +
           first_rank.size() * sizeof(first_rank[0]) + window.bytes();
  }

  // Before piece `order` (its WalkOrder) is ranked: forgets the vertices
  // that no piece from it on meets, once the window has grown enough.
  void Forget(std::uint64_t order) {
    if (window.size() < forget_at) return;
    window.RemoveIf([&](VertexKey key) {
      return LastPieceMeeting(key, piece_level, top_level) < order;
    });
    forget_at = std::max(kLeastForgetting, 2 * window.size());
  }

  // After the first pass: the kept pieces in order, or none.
  void GatherHeld() {
    if (!overflowed.load()) {
      held.resize(first_inner.size());
      for (auto& list : kept) {
        for (auto& [k, piece] : list) held[k] = std::move(piece);
      }
    }
    kept.clear();
  }

  void Extend(const std::array<float, 3>& v) {
    for (int a = 0; a < 3; ++a) {
      bounds.min[a] = std::min(bounds.min[a], v[a]);
      bounds.max[a] = std::max(bounds.max[a], v[a]);
      non_finite |= !std::isfinite(v[a]);
    }
  }
};

std::array<float, 3> Rounded(const Vec3& v) {
  return {static_cast<float>(v.x), static_cast<float>(v.y),
          static_cast<float>(v.z)};
}

// What a piece sends its sink, in its record chunks: a head, the
// compressed text, and (first pass) its vertices on its faces.
struct PieceHead {
  std::uint64_t raw;
  std::uint64_t compressed;
  std::uint64_t order;  // first pass: the piece's WalkOrder
  std::uint32_t crc;
  std::uint32_t inner;  // first pass: inner vertices listed
  std::uint32_t shared;
  std::uint32_t non_finite;
  float min[3];
  float max[3];
};

struct SharedVertex {
  VertexKey key;
  float at[3];
  std::uint32_t unused;
};

// Reads what an encoder wrote, in order.
class ChunkReader {
 public:
  explicit ChunkReader(const MeshBytes& chunks) : chunks_(chunks) {}

  void Read(void* out, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(out);
    Walk(n, [&](const std::uint8_t* at, std::size_t m) {
      std::memcpy(p, at, m);
      p += m;
    });
  }

  // The next n bytes, where they are.
  void Spans(std::size_t n, std::vector<iovec>& out) {
    Walk(n, [&](const std::uint8_t* at, std::size_t m) {
      out.push_back({const_cast<std::uint8_t*>(at), m});
    });
  }

 private:
  template <class F>
  void Walk(std::size_t n, F f) {
    while (n > 0) {
      const std::span<const std::uint8_t> c = chunks_.chunk(chunk_);
      const std::size_t m = std::min(n, c.size() - at_);
      f(c.data() + at_, m);
      n -= m;
      at_ += m;
      if (at_ == c.size()) {
        ++chunk_;
        at_ = 0;
      }
    }
  }

  const MeshBytes& chunks_;
  std::size_t chunk_ = 0;
  std::size_t at_ = 0;
};

// The common part of both passes' encoders: a piece's vertices, numbered
// in the order its facets first name them.
class PartEncoder : public MeshEncoder {
 public:
  explicit PartEncoder(Numbering& numbering) : numbering_(numbering) {}

 protected:
  // The piece's octree cube, from what the meshing says of it.
  static Cube CubeOf(const MeshPieceInfo& piece) {
    return {{2 * piece.first_cell[0], 2 * piece.first_cell[1],
             2 * piece.first_cell[2]},
            static_cast<unsigned>(
                std::countr_zero(static_cast<std::uint64_t>(piece.side))) +
                1};
  }

  void Finish(PieceHead& head) {
    deflater_.Deflate(text_.data(), text_.size(), piece_);
    head.raw = piece_.raw_size;
    head.compressed = piece_.bytes.size();
    head.crc = piece_.crc;
    out_->Write(&head, sizeof head);
    out_->Write(piece_.bytes.data(), piece_.bytes.size());
  }

  Numbering& numbering_;
  MeshBytes* out_ = nullptr;
  std::uint64_t k_ = 0;
  Cube cube_;
  KeyIndex local_;
  std::vector<char> text_;
  std::uint64_t facets_ = 0;

 private:
  Deflater deflater_;
  DeflatedPiece piece_;
};

// The first pass: a piece's inner vertices as text, and its shared ones.
class VertexEncoder final : public PartEncoder {
 public:
  using PartEncoder::PartEncoder;

  void Begin(const MeshPieceInfo& piece, MeshBytes& out) override {
    out_ = &out;
    k_ = piece.index;
    cube_ = CubeOf(piece);
    local_.Clear();
    keys_.clear();
    at_.clear();
    corners_.clear();
    facets_ = 0;
    holding_ = !numbering_.overflowed.load(std::memory_order_relaxed);
    if (!holding_ && !kept_.empty()) DropKept();
  }

  bool End() override {
    const Cube& cube = cube_;
    PieceHead head{};
    for (int a = 0; a < 3; ++a) {
      head.min[a] = INFINITY;
      head.max[a] = -INFINITY;
    }
    text_.resize(keys_.size() * kMaxVertexText);
    char* text = text_.data();
    shared_.clear();
    inner_.resize(keys_.size());
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      const std::array<float, 3>& v = at_[i];
      inner_[i] = IsInner(keys_[i], cube) ? 1 : 0;
      if (inner_[i] == 0) {
        shared_.push_back({keys_[i], {v[0], v[1], v[2]}, 0});
        continue;
      }
      text = vertex_text_.Append(v[0], v[1], v[2], text);
      ++head.inner;
      for (int a = 0; a < 3; ++a) {
        head.min[a] = std::min(head.min[a], v[a]);
        head.max[a] = std::max(head.max[a], v[a]);
        head.non_finite |= std::isfinite(v[a]) ? 0 : 1;
      }
    }
    text_.resize(static_cast<std::size_t>(text - text_.data()));
    if (holding_) Hold(k_);
    head.shared = static_cast<std::uint32_t>(shared_.size());
    head.order = WalkOrder(cube);
    Finish(head);
    out_->Write(shared_.data(), shared_.size() * sizeof(SharedVertex));
    return true;
  }

  void Take(std::span<const MeshFacet> facets,
            std::span<const MeshFacetVertices> keys) override {
    const std::size_t n = facets.size();
    facets_ += n;
    for (std::size_t i = 0; i < n; ++i) {
      Add(keys[i].a, facets[i].a);
      Add(keys[i].b, facets[i].b);
      Add(keys[i].c, facets[i].c);
    }
  }

 private:
  void Add(VertexKey key, const Vec3& at) {
    const auto next = static_cast<std::uint32_t>(keys_.size());
    const std::uint32_t rank = local_.FindOrAdd(key, next);
    if (rank == KeyIndex::kMissing) {
      keys_.push_back(key);
      at_.push_back(Rounded(at));
    }
    if (holding_) corners_.push_back(rank == KeyIndex::kMissing ? next : rank);
  }

  // Keeps piece k's facets for the second pass, if the budget has room;
  // else from now on no encoder keeps any.
  void Hold(std::size_t k) {
    HeldPiece held;
    held.kept = true;
    // Copied to their size: the encoder's own keep their room.
    held.inner = inner_;
    held.corners.assign(corners_.begin(), corners_.end());
    const std::size_t bytes = held.bytes();
    if (keys_.size() > kMostHeldVertices ||
        numbering_.held_bytes.fetch_add(bytes) + bytes >
            numbering_.hold_budget) {
      if (keys_.size() <= kMostHeldVertices) {
        numbering_.held_bytes.fetch_sub(bytes);
      }
      numbering_.held_bytes.fetch_sub(bytes);
      numbering_.overflowed.store(true, std::memory_order_relaxed);
      DropKept();
      return;
    }
    kept_.emplace_back(k, std::move(held));
  }

  void DropKept() {
    for (const auto& [k, piece] : kept_) {
      numbering_.held_bytes.fetch_sub(piece.bytes());
    }
    kept_.clear();
    kept_.shrink_to_fit();
  }

  bool holding_ = false;
  std::vector<std::pair<std::size_t, HeldPiece>>& kept_ =
      numbering_.kept.emplace_back();
  std::vector<std::uint32_t> corners_;
  std::vector<VertexKey> keys_;
  std::vector<std::uint8_t> inner_;  // of the piece's vertices, by rank
  std::vector<std::array<float, 3>> at_;
  std::vector<SharedVertex> shared_;
  VertexWriter vertex_text_;
};

// The second pass's number of a vertex met for the first time in a piece:
// an inner one's is the piece's next, a shared one's the rank the first
// pass noted next for the piece.
std::uint32_t NumberOf(const Numbering& numbering, bool inner,
                       std::uint32_t& next_inner, std::uint64_t& next_rank) {
  if (inner) return next_inner++;
  return static_cast<std::uint32_t>(numbering.inner) +
         numbering.ranks[next_rank++];
}

// The second pass over piece k as the first pass kept it: its triangles
// as text, numbered as TriangleEncoder numbers those of a piece meshed
// again, in the order the vertices were first met. The kept facets are
// dropped.
void HeldTriangles(Numbering& numbering, std::size_t k,
                   std::vector<char>& text) {
  HeldPiece& held = numbering.held[k];
  assert(held.kept);
  std::uint32_t next_inner = numbering.first_inner[k];
  std::uint64_t next_rank = numbering.first_rank[k];
  std::vector<std::uint32_t> numbers(held.inner.size());
  for (std::size_t i = 0; i < held.inner.size(); ++i) {
    numbers[i] = NumberOf(numbering, held.inner[i] != 0, next_inner, next_rank);
  }
  const std::size_t n = held.corners.size() / 3;
  text.resize(n * kMaxTriangleText);
  char* end = text.data();
  for (std::size_t i = 0; i < 3 * n; i += 3) {
    end = AppendTriangle(numbers[held.corners[i]], numbers[held.corners[i + 1]],
                         numbers[held.corners[i + 2]], end);
  }
  text.resize(static_cast<std::size_t>(end - text.data()));
  held = HeldPiece{};
}

// The second pass: a piece's triangles as text, from the piece meshed
// again.
class TriangleEncoder final : public PartEncoder {
 public:
  using PartEncoder::PartEncoder;

  void Begin(const MeshPieceInfo& piece, MeshBytes& out) override {
    out_ = &out;
    local_.Clear();
    text_.clear();
    facets_ = 0;
    cube_ = CubeOf(piece);
    next_inner_ = numbering_.first_inner[piece.index];
    next_rank_ = numbering_.first_rank[piece.index];
  }

  bool End() override {
    PieceHead head{};
    Finish(head);
    return true;
  }

  void Take(std::span<const MeshFacet> facets,
            std::span<const MeshFacetVertices> keys) override {
    const std::size_t n = facets.size();
    facets_ += n;
    std::size_t used = text_.size();
    text_.resize(used + n * kMaxTriangleText);
    char* text = text_.data() + used;
    for (std::size_t i = 0; i < n; ++i) {
      // Numbered in the order the first pass met them.
      const std::uint32_t a = Number(keys[i].a);
      const std::uint32_t b = Number(keys[i].b);
      const std::uint32_t c = Number(keys[i].c);
      text = AppendTriangle(a, b, c, text);
    }
    used = static_cast<std::size_t>(text - text_.data());
    text_.resize(used);
  }

 private:
  std::uint32_t Number(VertexKey key) {
    std::uint32_t number = local_.Find(key);
    if (number != KeyIndex::kMissing) return number;
    number = NumberOf(numbering_, IsInner(key, cube_), next_inner_, next_rank_);
    local_.FindOrAdd(key, number);
    return number;
  }

  std::uint32_t next_inner_ = 0;
  std::uint64_t next_rank_ = 0;
};

// Writes the pieces' text to the package as it comes, in order.
class TextSink final : public ExportSink {
 public:
  TextSink(PackageWriter& writer, Numbering& numbering, bool first_pass,
           const std::string& path, const ExportOptions& options,
           ExportProgress& progress)
      : ExportSink(path, options),
        writer_(writer),
        numbering_(numbering),
        first_pass_(first_pass),
        progress_(progress) {}

  // Each meshing thread's encoder, of the pass: made before the threads
  // start, so that the first pass's lists of kept pieces are all made then.
  std::unique_ptr<MeshEncoder> MakeEncoder() override {
    if (first_pass_) return std::make_unique<VertexEncoder>(numbering_);
    return std::make_unique<TriangleEncoder>(numbering_);
  }

  bool Take(const EncodedMeshPiece& piece) override {
    facets_ += piece.facets;
    ChunkReader in(piece.bytes);
    PieceHead head{};
    in.Read(&head, sizeof head);
    writer_.CountPiece(head.crc, head.raw, head.compressed);
    in.Spans(head.compressed, parts_);
    if (!first_pass_) return true;

    numbering_.first_inner.push_back(
        static_cast<std::uint32_t>(numbering_.inner));
    numbering_.inner += head.inner;
    if (head.inner > 0) {
      numbering_.Extend({head.min[0], head.min[1], head.min[2]});
      numbering_.Extend({head.max[0], head.max[1], head.max[2]});
    }
    numbering_.non_finite |= head.non_finite != 0;
    numbering_.first_rank.push_back(numbering_.ranks.size());
    numbering_.Forget(head.order);
    for (std::uint32_t i = 0; i < head.shared; ++i) {
      SharedVertex v{};
      in.Read(&v, sizeof v);
      const auto rank = static_cast<std::uint32_t>(numbering_.shared_at.size());
      const std::uint32_t found = numbering_.window.FindOrAdd(v.key, rank);
      if (found == KeyIndex::kMissing) {
        numbering_.shared_at.push_back({v.at[0], v.at[1], v.at[2]});
        numbering_.Extend(numbering_.shared_at.back());
      }
      numbering_.ranks.push_back(found == KeyIndex::kMissing ? rank : found);
    }
    if (numbering_.Bytes() > budget_) {
      error_ = Error("export " + path_ + ": " +
                     exports_internal::NeedsMoreMemory(options_));
      return false;
    }
    // The numbers must fit the 32 bits the triangles are encoded with.
    if (numbering_.inner + numbering_.shared_at.size() >
        std::numeric_limits<std::uint32_t>::max()) {
      error_ = Error("write " + path_ + ": more than 2^32 - 1 vertices");
      return false;
    }
    return true;
  }

  std::uint64_t DoneBefore() const { return done_before_; }

 private:
  MaybeError Write(std::vector<iovec>& parts) override {
    return writer_.WriteParts(parts);
  }

  bool Report(std::uint64_t passed) override {
    bool go_on = true;
    if (options_.on_progress) {
      progress_.done = done_before_ + passed;
      if (!first_pass_) progress_.facets += facets_ - reported_facets_;
      reported_facets_ = facets_;
      go_on = options_.on_progress(progress_);
    }
    return go_on && !CancelSet();
  }

  PackageWriter& writer_;
  Numbering& numbering_;
  const bool first_pass_;
  // The export's progress: every part's pieces count twice, once a pass.
  ExportProgress& progress_;
  const std::uint64_t done_before_ = progress_.done;  // by earlier passes
  const std::uint64_t budget_ = exports_internal::MemoryBudget(options_);
  std::uint64_t reported_facets_ = 0;
};

// The last batch of the shared vertices' text, and where in it the text
// of the triangles of the pieces the first pass kept begins.
struct LastBatch {
  std::vector<DeflatedPiece> text;
  std::size_t held_at = 0;
};

// The second pass's start: the shared vertices end the list, a batch of
// pieces at a time, and are then dropped. The triangles of the pieces the
// first pass kept, if it kept them, are made beside the last batch, on the
// same threads, and returned with it, to be written after the list ends.
Result<LastBatch> WriteSharedVertices(Numbering& numbering,
                                      PackageWriter& writer, unsigned threads) {
  const auto& at = numbering.shared_at;
  const std::size_t shared_pieces =
      (at.size() + kSharedPiece - 1) / kSharedPiece;
  const std::size_t held_pieces = numbering.held.size();
  std::vector<DeflatedPiece> text;
  std::size_t batch = 0;
  std::size_t jobs = 0;
  std::vector<std::size_t> order;
  do {
    jobs = std::min(kSharedBatch, shared_pieces - batch);
    const std::size_t held = batch + jobs == shared_pieces ? held_pieces : 0;
    // The jobs are taken largest first, by the most text each can make,
    // so that the batch does not wait at its end for a large one taken
    // last; each is deflated alone, so the order changes no byte.
    const auto most_text = [&](std::size_t i) {
      if (i >= jobs) {
        return numbering.held[i - jobs].corners.size() / 3 * kMaxTriangleText;
      }
      const std::size_t first = (batch + i) * kSharedPiece;
      return std::min(kSharedPiece, at.size() - first) * kMaxVertexText;
    };
    order.resize(jobs + held);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) {
                       return most_text(a) > most_text(b);
                     });
    std::vector<DeflatedPiece> taken = DeflateInParallel(
        jobs + held, JobThreads(threads, jobs + held),
        [&](std::size_t j, std::vector<char>& out) {
          const std::size_t i = order[j];
          if (i >= jobs) {
            HeldTriangles(numbering, i - jobs, out);
            return;
          }
          const std::size_t first = (batch + i) * kSharedPiece;
          const std::size_t n = std::min(kSharedPiece, at.size() - first);
          out.resize(n * kMaxVertexText);
          char* end = out.data();
          VertexWriter vertices;
          for (std::size_t v = first; v < first + n; ++v) {
            end = vertices.Append(at[v][0], at[v][1], at[v][2], end);
          }
          out.resize(static_cast<std::size_t>(end - out.data()));
        });
    text.resize(taken.size());
    for (std::size_t j = 0; j < taken.size(); ++j) {
      text[order[j]] = std::move(taken[j]);
    }
    if (MaybeError e = writer.Pieces(text.data(), jobs)) {
      return {{}, e};
    }
    batch += jobs;
  } while (batch < shared_pieces);
  std::deque<std::array<float, 3>>().swap(numbering.shared_at);
  return {{std::move(text), jobs}, std::nullopt};
}

// One pass over a part's pieces: its vertices (the first) or its
// triangles, written as the pieces are meshed; what it made is added to
// `stats` and `progress`, and `positions` is set to the part's octree
// positions. `grid` is the one the meshing makes of the part and `cells`.
MaybeError MeshPass(const NamedSolid& part, std::int64_t cells,
                    const Grid& grid, bool first_pass, Numbering& numbering,
                    PackageWriter& writer, const std::string& path,
                    const ExportOptions& options, ExportProgress& progress,
                    ExportStats& stats, std::uint64_t& positions) {
  // Each pass walks the octree afresh, and finds the same pieces in
  // the same order: the text is made and deflated on the meshing threads
  // and written in order by the sink, through the public stage.
  TextSink sink(writer, numbering, first_pass, path, options, progress);
  const Result<MeshSolidStats> meshed = MeshSolidPieces(
      part.solid, cells, sink,
      MeshOptions{.threads = options.threads, .cancel = options.cancel});
  stats.evaluations += meshed.value.evaluations;
  if (!first_pass) stats.facets += sink.facets();
  if (!meshed.ok() && meshed.error->Text() != "cancelled") {
    return Error("export " + path + ": " + part.name + ": " +
                 meshed.error->Text());
  }
  if (sink.error()) return sink.error();
  if (!meshed.ok()) return Error("export " + path + ": cancelled");
  const PieceWalk walk(part.solid, grid, kPieceLevel);
  positions = walk.total();
  progress.done = sink.DoneBefore() + positions;
  return std::nullopt;
}

}  // namespace
}  // namespace threemf_internal

Result<ExportStats> Export3MF(const std::vector<NamedSolid>& parts,
                              std::int64_t cells, const std::string& path,
                              const ExportOptions& options) {
  // Whatever is thrown on the way becomes an error, as for ExportSTL.
  try {
    return threemf_internal::Export3MF(parts, cells, path, options, {});
  } catch (...) {
    return {{}, exports_internal::Thrown(path)};
  }
}

namespace threemf_internal {

Result<ExportStats> Export3MF(const std::vector<NamedSolid>& parts,
                              std::int64_t cells, const std::string& path,
                              const ExportOptions& options,
                              const Export3MFHooks& hooks) {
  if (options.simplify) return Export3MFSimplified(parts, cells, path, options);
  ExportStats stats;
  if (parts.empty()) return {stats, Error("export " + path + ": no parts")};
  // The destination is opened before the progress lines, so that one that
  // cannot be written is refused before anything is said or made.
  PackageWriter writer;
  if (MaybeError e = writer.Open(path)) return {stats, e};
  Result<std::vector<Grid>> made =
      PartGrids(parts, cells, path, options.progress);
  if (!made.ok()) return {stats, made.error};
  const std::vector<Grid>& grids = made.value;
  // Every part's positions count twice, once a pass.
  ExportProgress progress;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    progress.total +=
        2 * PieceWalk(parts[p].solid, grids[p], kPieceLevel).total();
  }
  std::vector<Bounds> bounds;
  for (std::size_t p = 0; p < parts.size(); ++p) {
    const Grid& grid = grids[p];
    if (MaybeError e = writer.Text(
            ObjectStart(static_cast<std::uint32_t>(p + 1), parts[p].name))) {
      return {stats, e};
    }
    Numbering numbering(hooks.hold_budget,
                        std::min(kPieceLevel, grid.top_level), grid.top_level);
    std::uint64_t positions = 0;  // of the part's octree, for progress
    for (const bool first_pass : {true, false}) {
      if (!first_pass) {
        numbering.GatherHeld();
        numbering.window = KeyIndex();  // the ranks are noted
        if (numbering.inner + numbering.shared_at.size() == 0) {
          return {stats, Error("export " + path + ": " + parts[p].name +
                               ": the part is empty")};
        }
        const std::size_t held_pieces = numbering.held.size();
        std::uint64_t held_facets = 0;  // counted before they are dropped
        for (const HeldPiece& held : numbering.held) {
          held_facets += held.corners.size() / 3;
        }
        Result<LastBatch> last =
            WriteSharedVertices(numbering, writer, options.threads);
        if (!last.ok()) return {stats, last.error};
        if (MaybeError e = writer.Text(VerticesEnd())) return {stats, e};
        if (held_pieces > 0) {
          if (MaybeError e = writer.Pieces(
                  last.value.text.data() + last.value.held_at, held_pieces)) {
            return {stats, e};
          }
          stats.facets += held_facets;
          progress.done += positions;
          progress.facets += held_facets;
          if ((options.on_progress && !options.on_progress(progress)) ||
              (options.cancel != nullptr && options.cancel->load())) {
            return {stats, Error("export " + path + ": cancelled")};
          }
          break;
        }
      }
      if (MaybeError e =
              MeshPass(parts[p], cells, grid, first_pass, numbering, writer,
                       path, options, progress, stats, positions)) {
        return {stats, e};
      }
    }
    if (MaybeError e = writer.Text(ObjectEnd())) return {stats, e};
    bounds.push_back(numbering.bounds);
  }
  if (MaybeError e =
          writer.Finish(LayOut(bounds, kGap), options.cancel, options.batch)) {
    return {stats, e};
  }
  stats.bytes = writer.size();
  // The last call, with done == total, once the file is in its place.
  if (options.on_progress) {
    progress.done = progress.total;
    options.on_progress(progress);
  }
  return {stats, std::nullopt};
}

}  // namespace threemf_internal
}  // namespace dorvik
