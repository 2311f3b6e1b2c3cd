#include "parallel/pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "parallel/processors.h"

namespace dorvik::parallel_internal {
namespace {

// Only the whole pages within the range are given back, and they read as
// zeros; the bytes around them, in the range or not, keep their values.
TEST(ReleasePagesTest, GivesBackOnlyTheWholePagesWithinTheRange) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  constexpr std::size_t kSize = std::size_t{20} << 20;
  struct Case {
    std::size_t from, to;  // the range, in bytes from the buffer's start
    unsigned threads;
    bool released;  // large enough to be given back at all
  };
  const Case cases[] = {
      {1, kSize - 1, 1, true},
      {page + 7, kSize - page - 3, 7, true},
      {0, kSize, JobThreads(0), true},
      {5, (std::size_t{8} << 20) + 5, 4, false},  // too few spans to gain
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from);
    std::vector<std::uint8_t> bytes(kSize, 0xab);
    ReleasePages(bytes.data() + c.from, c.to - c.from, c.threads);
    const auto base = reinterpret_cast<std::uintptr_t>(bytes.data());
    const std::size_t first = (base + c.from + page - 1) / page * page - base;
    const std::size_t last = (base + c.to) / page * page - base;
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < kSize; ++i) {
      const bool zero = c.released && i >= first && i < last;
      wrong += bytes[i] != (zero ? 0 : 0xab) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0u);
  }
  ReleasePages(nullptr, 0, 3);  // nothing to do
}

}  // namespace
}  // namespace dorvik::parallel_internal
