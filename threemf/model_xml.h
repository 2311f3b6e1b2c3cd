// The text of a 3MF model part (3D/3dmodel.model) and of the package's
// other parts, made in pieces so that large meshes can be formatted and
// compressed on several threads.
//
// A model lists its objects, each a mesh of vertices and triangles, then a
// build with one item per object, placed by the item's transform. Numbers
// are written in the shortest form that reads back as the same 32-bit
// float (std::to_chars), so the text is the same on every build.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dorvik::threemf_internal {

/// The package's content types part, [Content_Types].xml.
std::string_view ContentTypesXml();

/// The package's relationships part, _rels/.rels, which names the model.
std::string_view RelationshipsXml();

/// The names of the three parts in the package.
inline constexpr const char* kContentTypesName = "[Content_Types].xml";
inline constexpr const char* kRelationshipsName = "_rels/.rels";
inline constexpr const char* kModelName = "3D/3dmodel.model";

/// The model's text up to its first object.
std::string ModelStart();

/// An object's start tag and the mesh's up to its first vertex; objects are
/// numbered from 1.
std::string ObjectStart(std::uint32_t id, const std::string& name);

/// The text between the last vertex and the first triangle.
std::string_view VerticesEnd();

/// The text after an object's last triangle.
std::string_view ObjectEnd();

/// One build item: where an object stands on the plate, moved by (x, y, z).
struct BuildItem {
  std::uint32_t object = 0;
  std::array<double, 3> move{};
};

/// The build and the end of the model.
std::string ModelEnd(const std::vector<BuildItem>& items);

/// The most bytes AppendVertex and AppendTriangle write, and the room they
/// need.
inline constexpr std::size_t kMaxVertexText = 72;
inline constexpr std::size_t kMaxTriangleText = 64;

/// Writes a vertex element at `out`; returns the end of what it wrote.
char* AppendVertex(float x, float y, float z, char* out);

/// Writes vertex elements as AppendVertex does, remembering the text of
/// the coordinates it has met. A mesh has few distinct coordinates: a
/// vertex on a grid edge shares two of its three with the grid's planes,
/// and flat walls share the third, so most are written from memory, in
/// a fraction of the time the shortest round-trip form takes to find. One
/// thread at a time; some 40 KiB.
class VertexWriter {
 public:
  VertexWriter();

  /// As AppendVertex(x, y, z, out), and like it may write as far as
  /// kMaxVertexText bytes past `out`, beyond the end it returns.
  char* Append(float x, float y, float z, char* out);

 private:
  char* PutCoordinate(float v, char* out);

  // A coordinate's bits and its text; `size` 0 while the entry is unused.
  struct Entry {
    std::uint32_t bits = 0;
    std::uint8_t size = 0;
    char text[15];
  };
  static constexpr unsigned kEntryBits = 11;
  std::vector<Entry> entries_;
};

/// Writes a triangle element at `out`; returns the end of what it wrote.
char* AppendTriangle(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                     char* out);

/// `text` with &, <, >, " and ' written as XML entities.
std::string EscapeXml(const std::string& text);

}  // namespace dorvik::threemf_internal
