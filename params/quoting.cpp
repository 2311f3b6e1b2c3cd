#include "params/quoting.h"

#include <cstdint>
#include <vector>

namespace dorvik::params {
namespace {

constexpr std::string_view kEllipsis = "\u2026";

// Appends the character at `text[i]` as shown, and returns how many bytes
// of `text` it took.
std::size_t AppendShown(std::string_view text, std::size_t i, bool backslash,
                        std::string& out) {
  const char c = text[i];
  switch (c) {
    case '\n':
      out += "\\n";
      return 1;
    case '\t':
      out += "\\t";
      return 1;
    case '\r':
      out += "\\r";
      return 1;
    case '\\':
      out += backslash ? "\\\\" : "\\";
      return 1;
    default:
      break;
  }
  const std::size_t length = Utf8Length(text, i);
  const auto byte = static_cast<unsigned char>(c);
  if (length == 0 || byte < 0x20 || byte == 0x7f) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xf];
    return 1;
  }
  out += text.substr(i, length);
  return length;
}

// Each character of `text` as shown, one string each.
std::vector<std::string> ShownCharacters(std::string_view text,
                                         bool backslash) {
  std::vector<std::string> characters;
  for (std::size_t i = 0; i < text.size();) {
    std::string one;
    i += AppendShown(text, i, backslash, one);
    characters.push_back(std::move(one));
  }
  return characters;
}

// The start of the character that holds `text[i]`: up to three
// continuation bytes belong to the character before them (more are shown
// each on its own).
std::size_t CharacterStart(std::string_view text, std::size_t i) {
  for (int k = 0;
       k < 3 && i > 0 && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80;
       ++k) {
    --i;
  }
  return i;
}

}  // namespace

std::size_t Utf8Length(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  if (c < 0x80) return 1;
  std::size_t more = 0;
  std::uint32_t point = 0;
  if ((c & 0xe0) == 0xc0) {
    more = 1;
    point = c & 0x1f;
  } else if ((c & 0xf0) == 0xe0) {
    more = 2;
    point = c & 0x0f;
  } else if ((c & 0xf8) == 0xf0) {
    more = 3;
    point = c & 0x07;
  } else {
    return 0;
  }
  if (i + more >= text.size()) return 0;
  for (std::size_t k = 1; k <= more; ++k) {
    const auto d = static_cast<unsigned char>(text[i + k]);
    if ((d & 0xc0) != 0x80) return 0;
    point = point << 6 | (d & 0x3f);
  }
  // Overlong forms, surrogates and points past U+10FFFF.
  static constexpr std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
  if (point < kLeast[more] || point > 0x10ffff ||
      (point >= 0xd800 && point <= 0xdfff)) {
    return 0;
  }
  return more + 1;
}

std::string Shown(std::string_view text) {
  std::string out;
  std::size_t shown = 0;
  for (std::size_t i = 0; i < text.size(); ++shown) {
    if (shown == kMostShown) return out += kEllipsis;
    i += AppendShown(text, i, true, out);
  }
  return out;
}

std::string Quoted(std::string_view text) {
  std::string quoted(1, '\'');
  quoted += Shown(text);
  quoted += '\'';
  return quoted;
}

std::string OneLine(std::string_view message) {
  // Each character takes at most four bytes, so a message of more bytes
  // than that many characters is cut, and only its two ends are looked at:
  // a message may hold a path of any length.
  const std::size_t half = kMostMessage / 2;
  std::string_view head = message;
  std::string_view tail;
  if (message.size() > 4 * kMostMessage) {
    head = message.substr(0, CharacterStart(message, 4 * half));
    tail = message.substr(CharacterStart(message, message.size() - 4 * half));
  }
  std::vector<std::string> first = ShownCharacters(head, false);
  std::vector<std::string> last = ShownCharacters(tail, false);
  std::string out;
  if (tail.empty() && first.size() <= kMostMessage) {
    for (const std::string& c : first) out += c;
    return out;
  }
  if (tail.empty()) {
    last.assign(first.end() - static_cast<std::ptrdiff_t>(half), first.end());
  }
  for (std::size_t k = 0; k < half && k < first.size(); ++k) out += first[k];
  out += kEllipsis;
  for (std::size_t k = last.size() > half ? last.size() - half : 0;
       k < last.size(); ++k) {
    out += last[k];
  }
  return out;
}

}  // namespace dorvik::params
