// A line of text set in a font: the outlines of its glyphs, placed one
// after the other with the font's advances and kerning, in the font's
// units, for the glyph shape of solid/glyphs.h. This library reads the
// font with FreeType; the kernel takes the numbers alone.
#pragma once

#include <string>
#include <string_view>

#include "objects/design.h"
#include "solid/error.h"
#include "solid/glyphs.h"

namespace dorvik::fonts {

/// The font a label is set in when none is named: Debian's DejaVu Sans
/// Bold (fonts-dejavu-core).
inline constexpr const char* kDefaultFont =
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

/// A line of text in font units: the first glyph's origin at (0, 0), the
/// baseline along y = 0, y up.
struct TextOutlines {
  Outlines outlines;
  /// The font's units per em.
  double units_per_em = 0;
  /// The height of the font's capitals above the baseline: the OS/2
  /// table's, or the top of its "H".
  double cap_height = 0;
};

/// Sets the UTF-8 `text` in the font file at `font_path`. Fails, with one
/// line, on a font that cannot be read, on text that is empty, not UTF-8
/// or has a character the font lacks, and on text with no outline at all
/// (only spaces).
Result<TextOutlines> SetText(const std::string& font_path,
                             std::string_view text);

/// Sets the text of the design's `label` and `wall_label` in its `font`
/// (kDefaultFont when unset) into `label_set` and `wall_label_set`, for
/// MakeKit. Fails as SetText does, the key first ("label: the label is
/// empty"), and on a wall label that ParseWallLabel refuses.
MaybeError SetLabels(Design& design);

}  // namespace dorvik::fonts
