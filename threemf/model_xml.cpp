/*
 * Makes the model's XML in pieces that a caller joins in order: ModelStart, then for each object
 * ObjectStart, its vertices, VerticesEnd, its triangles and ObjectEnd, and last ModelEnd. Some
 * pieces leave tags open for a later one to close. The Append functions write straight into the
 * caller's buffer, which must have room, and return where the next call begins. The one state kept
 * between calls is VertexWriter's table of number texts.
 */
#include "threemf/model_xml.h"

#include <bit>
#include <cassert>
#include <charconv>
#include <cstring>

#include "solid/float_text.h"
#include "solid/portable.h"

namespace dorvik::threemf_internal {
namespace {

// Taking the array by reference gives the literal's length at compile time; N - 1 leaves out its
// terminating zero.
template <std::size_t N>
char* Put(const char (&text)[N], char* out) {
  std::memcpy(out, text, N - 1);
  return out + N - 1;
}

// The most characters of a float's shortest text, as -1.23456789e-38.
constexpr std::size_t kMaxFloatText = 15;

char* PutFloat(float v, char* out) {
  // The shortest text that reads back as v.
  const std::to_chars_result r = FloatToChars(out, out + kMaxFloatText, v);
  assert(r.ec == std::errc());
  return r.ptr;
}

char* PutIndex(std::uint32_t v, char* out) {
  // Ten digits hold the largest index, 4294967295. A triangle is then at most 30 bytes of markup
  // and 30 of digits, within kMaxTriangleText.
  return std::to_chars(out, out + 10, v).ptr;
}

std::string Number(double v) {
  char text[32];
  return {text, FloatToChars(text, text + sizeof text, v).ptr};
}

}  // namespace

std::string_view ContentTypesXml() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">
<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>
<Default Extension="model" ContentType="application/vnd.ms-package.3dmanufacturing-3dmodel+xml"/>
</Types>
)";
}

std::string_view RelationshipsXml() {
  // Target is kModelName with a leading slash; the two must change together.
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">
<Relationship Target="/3D/3dmodel.model" Id="rel0" Type="http://schemas.microsoft.com/3dmanufacturing/2013/01/3dmodel"/>
</Relationships>
)";
}

std::string ModelStart() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<model unit="millimeter" xml:lang="en-US" xmlns="http://schemas.microsoft.com/3dmanufacturing/core/2015/02">
<resources>
)";
}

// Leaves object, mesh and vertices open: VerticesEnd closes the last, ObjectEnd the other two.
std::string ObjectStart(std::uint32_t id, const std::string& name) {
  return "<object id=\"" + std::to_string(id) + "\" type=\"model\" name=\"" +
         EscapeXml(name) + "\">\n<mesh>\n<vertices>\n";
}

std::string_view VerticesEnd() { return "</vertices>\n<triangles>\n"; }

std::string_view ObjectEnd() { return "</triangles>\n</mesh>\n</object>\n"; }

std::string ModelEnd(const std::vector<BuildItem>& items) {
  std::string text = "</resources>\n<build>\n";
  for (const BuildItem& item : items) {
    // The first nine numbers are the identity matrix, the last three the move: an object is
    // shifted, not turned or scaled.
    text += "<item objectid=\"" + std::to_string(item.object) +
            "\" transform=\"1 0 0 0 1 0 0 0 1 " + Number(item.move[0]) + " " +
            Number(item.move[1]) + " " + Number(item.move[2]) + "\"/>\n";
  }
  text += "</build>\n</model>\n";
  return text;
}

char* AppendVertex(float x, float y, float z, char* out) {
  out = Put("<vertex x=\"", out);
  out = PutFloat(x, out);
  out = Put("\" y=\"", out);
  out = PutFloat(y, out);
  out = Put("\" z=\"", out);
  out = PutFloat(z, out);
  return Put("\"/>\n", out);
}

char* AppendTriangle(std::uint32_t v1, std::uint32_t v2, std::uint32_t v3,
                     char* out) {
  out = Put("<triangle v1=\"", out);
  out = PutIndex(v1, out);
  out = Put("\" v2=\"", out);
  out = PutIndex(v2, out);
  out = Put("\" v3=\"", out);
  out = PutIndex(v3, out);
  return Put("\"/>\n", out);
}

VertexWriter::VertexWriter() : entries_(std::size_t{1} << kEntryBits) {}

char* VertexWriter::PutCoordinate(float v, char* out) {
  const auto bits = BitCast<std::uint32_t>(v);
  // The product's top 11 bits choose one of 2048 entries: 1.0f, with bits 0x3F800000, goes to
  // entry 828. Coordinates that share an entry replace each other, which costs time but leaves the
  // output the same.
  Entry& e = entries_[(bits * 0x9E3779B1u) >> (32 - kEntryBits)];
  // An unused entry has bits 0, as 0.0f does, so size must be tested too. Comparing bits rather
  // than values keeps 0 and -0 apart, whose texts differ.
  if (e.size == 0 || e.bits != bits) {
    char* end = PutFloat(v, e.text);
    e.bits = bits;
    e.size = static_cast<std::uint8_t>(end - e.text);
  }
  // The whole entry, whatever its size, in one fixed-size copy.
  static_assert(sizeof e.text == kMaxFloatText);
  std::memcpy(out, e.text, sizeof e.text);
  return out + e.size;
}

char* VertexWriter::Append(float x, float y, float z, char* out) {
  out = Put("<vertex x=\"", out);
  out = PutCoordinate(x, out);
  out = Put("\" y=\"", out);
  out = PutCoordinate(y, out);
  out = Put("\" z=\"", out);
  out = PutCoordinate(z, out);
  return Put("\"/>\n", out);
}

// Works byte by byte, so UTF-8 characters pass unchanged. An ampersand is escaped even where the
// text already looks like an entity.
std::string EscapeXml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace dorvik::threemf_internal
