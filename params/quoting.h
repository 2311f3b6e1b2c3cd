// Text from the command line or a parameter file inside the program's
// messages. Every refusal is one short line, whatever it quotes: control
// characters and bytes that are not UTF-8 are shown as escapes, and long
// values are cut with an ellipsis.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorvik::params {

/// The most characters of one value (an option's value or name, a key, a
/// path) that a message shows.
inline constexpr std::size_t kMostShown = 64;

/// The most characters of a whole message.
inline constexpr std::size_t kMostMessage = 300;

/// The length of the well-formed UTF-8 sequence at `text[i]`, 1 to 4; 0
/// when the bytes there are not one (a stray continuation byte, a
/// truncated, overlong or surrogate form, a point past U+10FFFF).
std::size_t Utf8Length(std::string_view text, std::size_t i);

/// `text` as a message shows it: a backslash as "\\", a tab, a line end
/// and a carriage return as "\t", "\n" and "\r", other control characters
/// and bytes that are not UTF-8 as "\xHH"; cut after kMostShown characters
/// (as shown) with "…".
std::string Shown(std::string_view text);

/// Shown(text) in single quotes: "'1\n2'".
std::string Quoted(std::string_view text);

/// A whole message as one line: control characters and bytes that are not
/// UTF-8 escaped as Shown does (backslashes are left, since the values in
/// it are shown already), and when it is longer than kMostMessage
/// characters its middle given as "…", so that the reason at its end stays.
std::string OneLine(std::string_view message);

}  // namespace dorvik::params
