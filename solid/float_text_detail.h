// The fallbacks of float_text.h, built on every standard library so that
// tests compare them with std::to_chars and std::from_chars where those
// exist.
#pragma once

#include <charconv>

namespace dorvik::solid_internal {

std::to_chars_result PrintfToChars(char* first, char* last, float value);
std::to_chars_result PrintfToChars(char* first, char* last, double value);
std::from_chars_result StrtodFromChars(const char* first, const char* last,
                                       double& value);

}  // namespace dorvik::solid_internal
