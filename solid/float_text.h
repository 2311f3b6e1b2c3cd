// Floating-point numbers to and from text, as std::to_chars and
// std::from_chars make and read them: the shortest text that reads back
// as the same number, and the text read exactly, whatever the locale.
//
// With a standard library that has them (__cpp_lib_to_chars) these are
// those calls; without (libc++ 13, the WebAssembly build's), the same
// texts are made from printf's correctly rounded digits and read with
// strtod, whose results are correctly rounded too.
#pragma once

#include <charconv>

namespace dorvik {

/// The shortest text of `value` that reads back as `value`, in fixed or
/// scientific notation, whichever is shorter (fixed for a tie), as
/// std::to_chars(first, last, value) writes it: "0.1", "1e+22", "-0",
/// "inf", "nan". Fails with std::errc::value_too_large when it does not
/// fit in [first, last).
std::to_chars_result FloatToChars(char* first, char* last, float value);
std::to_chars_result FloatToChars(char* first, char* last, double value);

/// Reads the longest number at `first` as std::from_chars with
/// std::chars_format::general does: an optional '-', digits with an
/// optional point and exponent, or inf, infinity, nan, nan(...) in any
/// case. No match is std::errc::invalid_argument; a finite text whose
/// value is too large, or is not zero and rounds to zero, is
/// std::errc::result_out_of_range, and `value` is then left as it was.
std::from_chars_result FloatFromChars(const char* first, const char* last,
                                      double& value);

}  // namespace dorvik
