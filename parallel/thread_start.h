// Where the thread teams, the loops and the meshing pipeline start their
// threads, and a test's way to make those starts fail as they fail when
// the system has no more threads to give.
#pragma once

#include <atomic>
#include <cerrno>
#include <limits>
#include <system_error>
#include <thread>
#include <utility>

namespace dorvik::parallel_internal {

/// The most threads that one team, loop or pipeline may start beside its
/// caller's; set only by a ThreadStartLimit.
inline std::atomic<unsigned> most_thread_starts{
    std::numeric_limits<unsigned>::max()};

/// Starts the n-th thread (n from 1) that a team, loop or pipeline starts
/// beside its caller's, running `body`. Throws std::system_error, as
/// std::thread does when the system has no more threads to give, and
/// also when a ThreadStartLimit refuses the start: the caller goes on
/// with the threads it has.
template <class Body>
std::thread StartThread(unsigned n, Body&& body) {
  if (n > most_thread_starts.load(std::memory_order_relaxed)) {
    throw std::system_error(EAGAIN, std::generic_category());
  }
  return std::thread(std::forward<Body>(body));
}

/// For tests: while it lives, every team, loop and pipeline starts at most
/// `most` threads beside its caller's, whatever it asks for, as on a
/// system that has no more to give; the starts after those fail. Made and
/// destroyed while no thread is being started, one at a time.
class ThreadStartLimit {
 public:
  explicit ThreadStartLimit(unsigned most) { most_thread_starts.store(most); }
  ThreadStartLimit(const ThreadStartLimit&) = delete;
  ThreadStartLimit& operator=(const ThreadStartLimit&) = delete;
  ~ThreadStartLimit() {
    most_thread_starts.store(std::numeric_limits<unsigned>::max());
  }
};

}  // namespace dorvik::parallel_internal
