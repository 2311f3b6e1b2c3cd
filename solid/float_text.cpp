/*
 * Converts floats and doubles to the shortest text that gives the same number back, and reads
 * doubles from text. The public functions at the end choose at compile time between the standard
 * calls and the fallbacks above them. The fallback writer works by trial: it prints more and more
 * digits, parses each candidate back, stops at the first match, then lays those digits out in both
 * notations and keeps the shorter. The fallback reader first finds where the number ends, then
 * gives only that part to strtod.
 */
#include "solid/float_text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

#include "solid/float_text_detail.h"

namespace dorvik {
namespace solid_internal {
namespace {

// The unnamed second parameter only selects the overload, so that a template can ask for the
// parser of its own type.
double ReadBack(const char* text, double /*type*/) {
  return std::strtod(text, nullptr);
}
// strtof rounds once, straight to float; going through strtod would round twice and could land on
// a neighbour.
float ReadBack(const char* text, float /*type*/) {
  return std::strtof(text, nullptr);
}

// Copies `text` to [first, last), or fails when it does not fit.
std::to_chars_result Put(char* first, char* last, const std::string& text) {
  // Checked before the copy, so a failure writes nothing. No terminating null is added on success.
  if (static_cast<std::size_t>(last - first) < text.size()) {
    return {last, std::errc::value_too_large};
  }
  std::copy(text.begin(), text.end(), first);
  return {first + text.size(), std::errc()};
}

// Adds one to the last digit of `digits`, carrying; false when every digit
// was 9 (the caller then has one digit more).
bool Increment(std::string& digits) {
  // "199" becomes "200"; "999" becomes "000" and gives false, so callers pass a copy they can
  // discard.
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '9') {
      ++digits[i];
      return true;
    }
    digits[i] = '0';
  }
  return false;
}

// Takes one from the last digit of `digits`, borrowing; false when that
// would leave a leading zero.
bool Decrement(std::string& digits) {
  for (std::size_t i = digits.size(); i-- > 0;) {
    if (digits[i] != '0') {
      --digits[i];
      // "200" becomes "199", but "100" becomes "099" and is refused, as is "1", which becomes "0".
      return digits[0] != '0';
    }
    digits[i] = '9';
  }
  return false;
}

// True when digits d1.d2...dn times 10^exponent reads back as `value`.
template <class T>
bool ReadsBackAs(const std::string& digits, int exponent, T value) {
  std::string text(1, digits[0]);
  if (digits.size() > 1) {
    text.push_back('.');
    text.append(digits, 1);
  }
  text.push_back('e');
  text.append(std::to_string(exponent));
  // Digits "125" with exponent 1 are tried as "1.25e1".
  return ReadBack(text.c_str(), T{}) == value;
}

template <class T>
std::to_chars_result Shortest(char* first, char* last, T value) {
  if (std::isnan(value))
    return Put(first, last, std::signbit(value) ? "-nan" : "nan");
  if (std::isinf(value)) return Put(first, last, value < 0 ? "-inf" : "inf");
  // Negative zero equals zero and is not below it, so only the sign bit tells them apart.
  if (value == 0) return Put(first, last, std::signbit(value) ? "-0" : "0");
  const T magnitude = std::fabs(value);
  // The fewest digits that read back as the value: printf's correctly
  // rounded ones, or, where the number lies at a power of two with its
  // neighbours unevenly far, one step above or below them.
  std::string digits;
  int exponent = 0;
  // At max_digits10 digits (9 for float, 17 for double) the rounded text is sure to read back, so
  // the loop leaves `digits` filled.
  for (int n = 1; n <= std::numeric_limits<T>::max_digits10; ++n) {
    char text[64];
    // %e prints one digit before the point, hence n - 1 after it. Widening a float to double is
    // exact.
    std::snprintf(text, sizeof text, "%.*e", n - 1,
                  static_cast<double>(magnitude));
    std::string rounded(1, text[0]);
    const char* at = text + 1;
    if (*at == '.') {
      for (++at; *at != 'e'; ++at) rounded += *at;
    }
    const int e = std::atoi(std::strchr(text, 'e') + 1);
    if (ReadsBackAs(rounded, e, magnitude)) {
      digits = rounded;
      exponent = e;
      break;
    }
    std::string up = rounded;
    // The neighbours are tried only after the nearest n-digit text has failed, and before a longer
    // one is considered.
    if (Increment(up) && ReadsBackAs(up, e, magnitude)) {
      digits = up;
      exponent = e;
      break;
    }
    std::string down = rounded;
    if (Decrement(down) && ReadsBackAs(down, e, magnitude)) {
      digits = down;
      exponent = e;
      break;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  const int n = static_cast<int>(digits.size());

  std::string scientific(1, digits[0]);
  if (n > 1) {
    scientific.push_back('.');
    scientific.append(digits, 1);
  }
  char exponent_text[16];
  // At least two exponent digits, as in 1e+05 and 1e+100; the lengths compared below depend on it.
  std::snprintf(exponent_text, sizeof exponent_text, "e%c%02d",
                exponent < 0 ? '-' : '+', std::abs(exponent));
  scientific.append(exponent_text);

  std::string fixed;
  if (exponent >= n - 1) {
    // A whole number: its exact digits, as many as the shortest's place
    // needs.
    char text[400];
    // Padding the digits with zeros would be wrong for large values: 2^60 has the shortest digits
    // 1152921504606847 but must print as 1152921504606846976. The largest double has 309 digits,
    // which fit.
    std::snprintf(text, sizeof text, "%.0f", static_cast<double>(magnitude));
    fixed.append(text);
  } else if (exponent >= 0) {
    // 12.5 has digits "125" and exponent 1, so two digits go before the point.
    const auto whole = static_cast<std::size_t>(exponent) + 1;
    fixed.append(digits, 0, whole);
    fixed.push_back('.');
    fixed.append(digits, whole);
  } else {
    fixed.append("0.");
    // 0.001 has exponent -3, so two zeros follow the point.
    fixed.append(static_cast<std::size_t>(-exponent - 1), '0');
    fixed.append(digits);
  }
  std::string text = value < 0 ? "-" : "";
  // 10000 ties with 1e+04 at five characters and stays fixed; 100000 loses to 1e+05. The sign
  // lengthens both alike, so it is left out.
  text.append(fixed.size() <= scientific.size() ? fixed : scientific);
  return Put(first, last, text);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The length of `word` at `at` in any case, or 0.
std::size_t Word(const char* at, const char* last, const char* word) {
  const std::size_t n = std::strlen(word);
  // Comparing lengths first keeps the loop inside the input, which need not end in a null. `word`
  // must be lower case, since only the input is folded.
  if (static_cast<std::size_t>(last - at) < n) return 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = at[i] >= 'A' && at[i] <= 'Z'
                       ? static_cast<char>(at[i] - 'A' + 'a')
                       : at[i];
    if (c != word[i]) return 0;
  }
  return n;
}

}  // namespace

// Keeping the type float matters: 0.1f gives "0.1", while its value as a double would need many
// more digits.
std::to_chars_result PrintfToChars(char* first, char* last, float value) {
  return Shortest(first, last, value);
}

std::to_chars_result PrintfToChars(char* first, char* last, double value) {
  return Shortest(first, last, value);
}

std::from_chars_result StrtodFromChars(const char* first, const char* last,
                                       double& value) {
  const char* at = first;
  // Only a minus is taken; a leading plus ends up as invalid_argument because no digit is found.
  const bool negative = at < last && *at == '-';
  if (negative) ++at;
  const char* start = at;
  if (const std::size_t n = Word(at, last, "inf")) {
    at += n;
    // "infin" matches just "inf", and the result points at the second "i".
    if (const std::size_t more = Word(at, last, "inity")) at += more;
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return {at, std::errc()};
  }
  if (const std::size_t n = Word(at, last, "nan")) {
    at += n;
    // nan(chars): letters, digits and underscores between parentheses.
    if (at < last && *at == '(') {
      const char* close = at + 1;
      while (close < last && (IsDigit(*close) || *close == '_' ||
                              (*close >= 'a' && *close <= 'z') ||
                              (*close >= 'A' && *close <= 'Z'))) {
        ++close;
      }
      // Without the closing parenthesis the match ends right after "nan".
      if (close < last && *close == ')') at = close + 1;
    }
    value = negative ? -std::numeric_limits<double>::quiet_NaN()
                     : std::numeric_limits<double>::quiet_NaN();
    return {at, std::errc()};
  }
  bool any_digit = false;
  // Tells a true zero such as "0e5" from "1e-400", which strtod also turns into 0.
  bool nonzero = false;
  for (; at < last && IsDigit(*at); ++at) {
    any_digit = true;
    nonzero = nonzero || *at != '0';
  }
  if (at < last && *at == '.') {
    ++at;
    for (; at < last && IsDigit(*at); ++at) {
      any_digit = true;
      nonzero = nonzero || *at != '0';
    }
  }
  if (!any_digit) return {first, std::errc::invalid_argument};
  // An exponent counts only when it has digits.
  if (at < last && (*at == 'e' || *at == 'E')) {
    // Looks ahead without moving `at`: "1e+" reads as 1 and leaves the result pointing at the "e".
    const char* e = at + 1;
    if (e < last && (*e == '+' || *e == '-')) ++e;
    if (e < last && IsDigit(*e)) {
      while (e < last && IsDigit(*e)) ++e;
      at = e;
    }
  }
  // strtod needs a terminated string, and would accept more than the scan does, such as
  // hexadecimal: "0x10" is cut to "0" here.
  const std::string text(start, at);
  const double read = std::strtod(text.c_str(), nullptr);
  // The text holds only digits, point and exponent by now, so infinity can only mean overflow.
  if (std::isinf(read) || (read == 0 && nonzero)) {
    return {at, std::errc::result_out_of_range};
  }
  // Negating after the parse also gives -0 for "-0".
  value = negative ? -read : read;
  return {at, std::errc()};
}

}  // namespace solid_internal

std::to_chars_result FloatToChars(char* first, char* last, float value) {
#if defined(__cpp_lib_to_chars)
  return std::to_chars(first, last, value);
#else
  return solid_internal::PrintfToChars(first, last, value);
#endif
}

std::to_chars_result FloatToChars(char* first, char* last, double value) {
#if defined(__cpp_lib_to_chars)
  return std::to_chars(first, last, value);
#else
  return solid_internal::PrintfToChars(first, last, value);
#endif
}

std::from_chars_result FloatFromChars(const char* first, const char* last,
                                      double& value) {
#if defined(__cpp_lib_to_chars)
  // The general format accepts a number with or without an exponent.
  return std::from_chars(first, last, value, std::chars_format::general);
#else
  return solid_internal::StrtodFromChars(first, last, value);
#endif
}

}  // namespace dorvik
