// A first look at a parameter file's TOML text, before the TOML parser
// reads it: how deep its keys nest, and which key a line belongs to. The parser
// recurses once for each level of a table header or dotted key, so a header of
// tens of thousands of parts would overflow its stack; the text is refused
// before that.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvik::params {

/// The most keys between a file's top and any value in it. A key of the
/// top table is one deep; `[[board.hole]]` then `count = [2, 3]` puts
/// `count` three deep; each inline table adds the depth of the keys in it.
/// Arrays add none: the parser bounds their nesting itself.
inline constexpr std::size_t kMostKeyDepth = 4;

/// The first line (from 1) where a table header, a dotted key or a key
/// inside inline tables lies more than `most` keys deep; 0 when none does.
/// It reads any bytes: text that is not TOML is measured as far as it
/// looks like TOML, and left for the parser to refuse.
std::size_t TooDeepLine(std::string_view text, std::size_t most);

/// Where a statement starts: a table header (with an empty key) or a key
/// of the top table or of a header's table, as written ("a.b", "\"x y\"").
struct Statement {
  std::size_t line = 0;
  std::string key;
};

/// The key of the statement that holds `line`: the last one that starts
/// on it or before it; empty when that is a table header, or there is none.
std::string KeyOnLine(std::string_view text, std::size_t line);

}  // namespace dorvik::params
