// The error value of the solid kernel and of everything built on it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace dorvik {

/// A failure, carrying one line of text made where it was found.
class Error {
 public:
  /// An error with `text`, one line without a line end.
  explicit Error(std::string text) : text_(std::move(text)) {}

  /// The error's text, without a line end.
  const std::string& Text() const { return text_; }

 private:
  std::string text_;
};

/// An error that is absent on success.
using MaybeError = std::optional<Error>;

/// A result together with an error. A caller uses `value` only when
/// `error` is absent, except where an operation documents otherwise.
template <class T>
struct Result {
  T value{};
  MaybeError error;

  /// True when there is no error.
  bool ok() const { return !error.has_value(); }
};

}  // namespace dorvik
