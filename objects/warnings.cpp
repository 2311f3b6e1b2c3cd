#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "objects/features.h"

namespace dorvik::objects_internal {
namespace {

// The names of the features that come in numbers, as NamedPosts and
// NamedOpenings give them, each before its number, and as a line of
// several says them.
struct Kind {
  std::string_view one;
  std::string_view many;
};
constexpr Kind kKinds[] = {
    {"post ", "posts "},
    {"the post under board hole ", "the posts under board holes "},
    {"opening ", "openings "},
    {"board socket ", "board sockets "},
};

// The runs of numbers a grouped line names at most; the rest are counted.
constexpr std::size_t kMostRuns = 5;

// A warning of a numbered feature: its kind, its number, and the text
// after the number, the same for each feature warned of alike.
struct Numbered {
  const Kind* kind = nullptr;
  unsigned long number = 0;
  std::string_view rest;
};

// The warning as a numbered feature's, or with no kind: a number of up to
// nine digits must follow the kind's name.
Numbered Parse(std::string_view warning) {
  const auto digit = [&](std::size_t i) {
    return i < warning.size() && warning[i] >= '0' && warning[i] <= '9';
  };
  for (const Kind& kind : kKinds) {
    if (!warning.starts_with(kind.one)) continue;
    const std::size_t first = kind.one.size();
    std::size_t end = first;
    unsigned long number = 0;
    while (digit(end) && end - first < 9) {
      number = number * 10 + static_cast<unsigned long>(warning[end] - '0');
      ++end;
    }
    if (end == first || digit(end)) return {};
    return {&kind, number, warning.substr(end)};
  }
  return {};
}

// "posts 1-3, 7, 9-12", at most kMostRuns runs and then "and N more".
std::string Names(const Kind& kind, const std::vector<unsigned long>& numbers) {
  std::string text(kind.many);
  std::size_t runs = 0;
  for (std::size_t i = 0; i < numbers.size();) {
    std::size_t last = i;
    while (last + 1 < numbers.size() &&
           numbers[last + 1] == numbers[last] + 1) {
      ++last;
    }
    if (runs == kMostRuns) {
      text += " and ";
      text += std::to_string(numbers.size() - i);
      text += " more";
      break;
    }
    if (runs > 0) text += ", ";
    text += std::to_string(numbers[i]);
    if (last > i) {
      text += '-';
      text += std::to_string(numbers[last]);
    }
    ++runs;
    i = last + 1;
  }
  return text;
}

}  // namespace

std::vector<std::string> GroupWarnings(
    const std::vector<std::string>& warnings) {
  // The lines out, each a warning as it is or the first of a group of
  // numbered features warned of alike, and each group's numbers.
  struct Line {
    std::size_t warning;
    Numbered numbered;
    std::vector<unsigned long> numbers;
  };
  std::vector<Line> lines;
  std::map<std::pair<const Kind*, std::string_view>, std::size_t> group;
  for (std::size_t w = 0; w < warnings.size(); ++w) {
    const Numbered n = Parse(warnings[w]);
    if (n.kind == nullptr) {
      lines.push_back({w, n, {}});
      continue;
    }
    const auto [at, added] = group.try_emplace({n.kind, n.rest}, lines.size());
    if (added) lines.push_back({w, n, {}});
    lines[at->second].numbers.push_back(n.number);
  }
  std::vector<std::string> text;
  text.reserve(lines.size());
  for (Line& line : lines) {
    if (line.numbers.size() < 2) {
      text.push_back(warnings[line.warning]);
      continue;
    }
    std::sort(line.numbers.begin(), line.numbers.end());
    text.push_back(Names(*line.numbered.kind, line.numbers) +
                   std::string(line.numbered.rest));
  }
  return text;
}

}  // namespace dorvik::objects_internal
