#include "params/toml_outline.h"

#include <limits>
#include <string>
#include <vector>

namespace dorvik::params {
namespace {

// A left-to-right walk over the text that knows just enough TOML to find
// its keys: strings and comments are passed over whole, so that brackets,
// dots and line ends inside them count for nothing.
class Walk {
 public:
  explicit Walk(std::string_view text) : text_(text) {}

  // The first line past `most` keys deep, or 0; each statement into
  // `statements` on the way, when given.
  std::size_t Run(std::size_t most, std::vector<Statement>* statements) {
    // The arrays and inline tables open at this point, each with the depth
    // of the key whose value it is.
    struct Open {
      char bracket;
      std::size_t depth;
    };
    std::vector<Open> open;
    // The depth of the last table header, and of the last key read.
    std::size_t header = 0;
    std::size_t key = 0;
    // Whether a key may come next: at a line's start outside any value,
    // and at the start of an inline table or after a comma in one.
    bool key_next = true;
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '\n') {
        ++line_;
        ++i_;
        if (open.empty()) key_next = true;
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
        continue;
      }
      if (c == '#') {
        while (i_ < text_.size() && text_[i_] != '\n') ++i_;
        continue;
      }
      if (key_next) {
        key_next = false;
        if (open.empty() && c == '[') {
          // "[a.b]" or "[[a.b]]": the keys below it start this deep.
          ++i_;
          if (i_ < text_.size() && text_[i_] == '[') ++i_;
          if (statements != nullptr) statements->push_back({line_, ""});
          header = KeyParts();
          if (header > most) return line_;
          continue;
        }
        const std::size_t start = i_;
        const std::size_t start_line = line_;
        const std::size_t parts = KeyParts();
        if (statements != nullptr && open.empty() && parts > 0) {
          std::string_view key = text_.substr(start, i_ - start);
          while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
            key.remove_suffix(1);
          }
          statements->push_back({start_line, std::string(key)});
        }
        key = (open.empty() ? header : open.back().depth) + parts;
        if (key > most) return line_;
        if (parts > 0) continue;
      }
      // Inside a value. What opens here takes the depth of the key it
      // belongs to, or, directly inside an array, the array's depth.
      const std::size_t depth =
          !open.empty() && open.back().bracket == '[' ? open.back().depth : key;
      switch (c) {
        case '"':
        case '\'':
          PassString();
          continue;
        case '[':
          open.push_back({'[', depth});
          break;
        case '{':
          open.push_back({'{', depth});
          key_next = true;
          break;
        case ']':
        case '}':
          if (!open.empty()) open.pop_back();
          break;
        case ',':
          key_next = !open.empty() && open.back().bracket == '{';
          break;
        default:
          break;
      }
      ++i_;
    }
    return 0;
  }

 private:
  bool At(std::string_view s) const { return text_.substr(i_, s.size()) == s; }

  void SkipBlanks() {
    while (i_ < text_.size() && (text_[i_] == ' ' || text_[i_] == '\t')) ++i_;
  }

  // Reads a key of parts joined by dots, bare or quoted, and says how many
  // parts it has: 0 when no key starts here.
  std::size_t KeyParts() {
    std::size_t parts = 0;
    for (;;) {
      SkipBlanks();
      if (i_ >= text_.size()) break;
      const char c = text_[i_];
      if (c == '"' || c == '\'') {
        PassString();
      } else if (IsBare(c)) {
        while (i_ < text_.size() && IsBare(text_[i_])) ++i_;
      } else {
        break;
      }
      ++parts;
      SkipBlanks();
      if (i_ >= text_.size() || text_[i_] != '.') break;
      ++i_;
    }
    return parts;
  }

  // Anything that is not TOML's punctuation or a blank: bare keys are
  // letters, digits, '-' and '_', and what else a parser might take counts
  // the same.
  static bool IsBare(char c) {
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case '=':
      case '.':
      case '[':
      case ']':
      case '{':
      case '}':
      case ',':
      case '#':
      case '"':
      case '\'':
        return false;
      default:
        return true;
    }
  }

  // Passes over the string that starts here, of any of TOML's four kinds.
  // A one-line string ends at the line's end if it has not closed.
  void PassString() {
    const char quote = text_[i_];
    const bool escapes = quote == '"';
    const std::string_view triple = escapes ? "\"\"\"" : "'''";
    if (At(triple)) {
      i_ += 3;
      while (i_ < text_.size()) {
        if (At(triple)) {
          i_ += 3;
          // Up to two quotes more belong to the string.
          for (int k = 0; k < 2 && i_ < text_.size() && text_[i_] == quote;
               ++k) {
            ++i_;
          }
          return;
        }
        if (text_[i_] == '\n') ++line_;
        if (escapes && text_[i_] == '\\' && i_ + 1 < text_.size()) {
          if (text_[i_ + 1] == '\n') ++line_;
          ++i_;
        }
        ++i_;
      }
      return;
    }
    ++i_;
    while (i_ < text_.size() && text_[i_] != '\n') {
      const char c = text_[i_++];
      if (c == quote) return;
      if (escapes && c == '\\' && i_ < text_.size() && text_[i_] != '\n') ++i_;
    }
  }

  std::string_view text_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

std::size_t TooDeepLine(std::string_view text, std::size_t most) {
  return Walk(text).Run(most, nullptr);
}

std::string KeyOnLine(std::string_view text, std::size_t line) {
  std::vector<Statement> statements;
  Walk(text).Run(std::numeric_limits<std::size_t>::max(), &statements);
  std::string key;
  for (const Statement& s : statements) {
    if (s.line > line) break;
    key = s.key;
  }
  return key;
}

}  // namespace dorvik::params
