#include "fonts/text_outlines.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace dorvik::fonts {
namespace {

// A character of the text: its code point and its UTF-8 bytes.
struct Character {
  char32_t point;
  std::string_view bytes;
};

// The characters of UTF-8 text, or nothing where it is not well formed.
std::optional<std::vector<Character>> Decode(std::string_view text) {
  std::vector<Character> points;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t more = 0;
    char32_t point = 0;
    if (c < 0x80) {
      more = 0;
      point = c;
    } else if ((c & 0xe0) == 0xc0) {
      more = 1;
      point = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      more = 2;
      point = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      more = 3;
      point = c & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + more >= text.size()) return std::nullopt;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return std::nullopt;
      point = point << 6 | (d & 0x3f);
    }
    static constexpr char32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (point < kLeast[more] || point > 0x10ffff ||
        (point >= 0xd800 && point <= 0xdfff)) {
      return std::nullopt;
    }
    points.push_back({point, text.substr(i, more + 1)});
    i += more + 1;
  }
  return points;
}

std::string CodePoint(char32_t point) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(point));
  return text;
}

// The most bytes a font file may hold: more than any font of a script's
// characters, and still read whole.
constexpr off_t kMostFontBytes = off_t{256} << 20;

// Reads the regular file at `path` into `bytes`: nothing when it is read,
// else what its refusal adds to the path, "" where FreeType's own would
// say no more (it cannot be opened). It is opened without waiting, so that
// a FIFO is refused rather than waited on.
std::optional<std::string> ReadFont(const std::string& path,
                                    std::vector<FT_Byte>& bytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return "";
  struct stat status {};
  std::optional<std::string> why;
  if (fstat(fd, &status) != 0) {
    why = "";
  } else if (S_ISDIR(status.st_mode)) {
    why = ": is a directory";
  } else if (!S_ISREG(status.st_mode)) {
    why = ": not a regular file";
  } else if (status.st_size > kMostFontBytes) {
    why = ": larger than " + std::to_string(kMostFontBytes >> 20) + " MiB";
  } else {
    bytes.resize(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    // A file that shrank as it was read is read as far as it goes.
    bytes.resize(done);
  }
  close(fd);
  return why;
}

// FreeType's library and face, released together, and the font's bytes,
// which the face reads from while it lasts.
class Face {
 public:
  Face() = default;
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  ~Face() {
    if (face_ != nullptr) FT_Done_Face(face_);
    if (library_ != nullptr) FT_Done_FreeType(library_);
  }
  // Opens the font at `path`: nothing when it can be set, else what the
  // refusal adds to the path ("" or ": not a regular file").
  std::optional<std::string> Open(const std::string& path) {
    if (std::optional<std::string> why = ReadFont(path, bytes_)) return why;
    if (FT_Init_FreeType(&library_) != 0) {
      library_ = nullptr;
      return "";
    }
    if (FT_New_Memory_Face(library_, bytes_.data(),
                           static_cast<FT_Long>(bytes_.size()), 0,
                           &face_) != 0) {
      face_ = nullptr;
      return "";
    }
    if (!FT_IS_SCALABLE(face_)) return "";
    return std::nullopt;
  }
  FT_Face get() const { return face_; }

 private:
  std::vector<FT_Byte> bytes_;
  FT_Library library_ = nullptr;
  FT_Face face_ = nullptr;
};

// Collects a glyph's contours, moved by the pen's place.
struct Collector {
  Outlines* outlines;
  double x;
  Vec2 At(const FT_Vector* v) const {
    return {static_cast<double>(v->x) + x, static_cast<double>(v->y)};
  }
};

int MoveTo(const FT_Vector* to, void* user) {
  auto* c = static_cast<Collector*>(user);
  c->outlines->contours.push_back({c->At(to), {}});
  return 0;
}

int LineTo(const FT_Vector* to, void* user) {
  auto* c = static_cast<Collector*>(user);
  c->outlines->contours.back().segments.push_back(
      {OutlineSegment::Kind::kLine, {}, {}, c->At(to)});
  return 0;
}

int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* c = static_cast<Collector*>(user);
  c->outlines->contours.back().segments.push_back(
      {OutlineSegment::Kind::kQuadratic, c->At(control), {}, c->At(to)});
  return 0;
}

int CubicTo(const FT_Vector* control1, const FT_Vector* control2,
            const FT_Vector* to, void* user) {
  auto* c = static_cast<Collector*>(user);
  c->outlines->contours.back().segments.push_back({OutlineSegment::Kind::kCubic,
                                                   c->At(control1),
                                                   c->At(control2), c->At(to)});
  return 0;
}

// Loads a glyph's outline in font units, unhinted.
bool LoadGlyph(FT_Face face, FT_UInt index) {
  return FT_Load_Glyph(
             face, index,
             FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
         face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
}

}  // namespace

Result<TextOutlines> SetText(const std::string& font_path,
                             std::string_view text) {
  if (text.empty()) return {{}, Error("the label is empty")};
  const std::optional<std::vector<Character>> characters = Decode(text);
  if (!characters) return {{}, Error("the label is not UTF-8 text")};
  Face face;
  if (const std::optional<std::string> why = face.Open(font_path)) {
    return {{}, Error("cannot read the font " + font_path + *why)};
  }
  FT_Face f = face.get();
  TextOutlines result;
  result.units_per_em = f->units_per_EM;
  const auto* os2 =
      static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(f, FT_SFNT_OS2));
  if (os2 != nullptr && os2->version >= 2 && os2->sCapHeight > 0) {
    result.cap_height = os2->sCapHeight;
  } else {
    const FT_UInt h = FT_Get_Char_Index(f, 'H');
    if (h != 0 && LoadGlyph(f, h)) {
      FT_BBox box;
      FT_Outline_Get_CBox(&f->glyph->outline, &box);
      result.cap_height = static_cast<double>(box.yMax);
    }
    if (!(result.cap_height > 0)) result.cap_height = 0.7 * f->units_per_EM;
  }

  const FT_Outline_Funcs funcs{MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  double pen = 0;
  FT_UInt previous = 0;
  for (const Character& character : *characters) {
    const FT_UInt index = FT_Get_Char_Index(f, character.point);
    if (index == 0) {
      // A control character is named by its number alone.
      const bool shown = character.point >= 0x20 && character.point != 0x7f;
      std::string message = "the font ";
      message.append(font_path).append(" has no character ");
      if (shown) {
        message.append("'").append(character.bytes).append("' (");
      }
      message.append(CodePoint(character.point));
      if (shown) message.append(")");
      return {{}, Error(message)};
    }
    if (previous != 0 && FT_HAS_KERNING(f)) {
      FT_Vector kerning{0, 0};
      if (FT_Get_Kerning(f, previous, index, FT_KERNING_UNSCALED, &kerning) ==
          0) {
        pen += static_cast<double>(kerning.x);
      }
    }
    if (!LoadGlyph(f, index)) {
      return {{}, Error("cannot read the font " + font_path)};
    }
    Collector collector{&result.outlines, pen};
    if (FT_Outline_Decompose(&f->glyph->outline, &funcs, &collector) != 0) {
      return {{}, Error("cannot read the font " + font_path)};
    }
    pen += static_cast<double>(f->glyph->advance.x);
    previous = index;
  }
  bool any = false;
  for (const OutlineContour& c : result.outlines.contours) {
    any = any || !c.segments.empty();
  }
  if (!any) return {{}, Error("the label has nothing to show")};
  return {result, std::nullopt};
}

MaybeError SetLabels(Design& design) {
  const std::string font = design.font.value_or(kDefaultFont);
  const auto set = [&](const char* key, const std::string& text,
                       SetLabel& into) -> MaybeError {
    Result<TextOutlines> set = SetText(font, text);
    if (!set.ok()) return Error(std::string(key) + ": " + set.error->Text());
    into = {std::move(set.value.outlines), set.value.cap_height};
    return std::nullopt;
  };
  if (design.label) {
    if (MaybeError e = set("label", *design.label, design.label_set)) return e;
  }
  if (design.wall_label) {
    const Result<WallLabel> wall = ParseWallLabel(*design.wall_label);
    if (!wall.ok()) return wall.error;
    if (MaybeError e =
            set("wall_label", wall.value.text, design.wall_label_set)) {
      return e;
    }
  }
  return std::nullopt;
}

}  // namespace dorvik::fonts
