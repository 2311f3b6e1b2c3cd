// A loop whose turns run on several threads, for work that needs no order.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel/processors.h"
#include "parallel/thread_start.h"
#include "parallel/thread_team.h"

namespace dorvik::parallel_internal {

/// Calls work(thread, i) for every i below n on `threads` threads started
/// for this loop, the caller's one of them, numbered from 0. A thread takes
/// the next i from a shared counter and writes only what belongs to that i
/// or to its own number; all is read after the join. A thread that cannot
/// be started leaves its share to those that did, the caller's at least.
/// What a thread throws ends the counter, so that the others take no more,
/// and is thrown again here once all have ended.
template <class Work>
void ParallelFor(std::size_t n, unsigned threads, Work&& work) {
  std::atomic<std::size_t> next{0};
  std::mutex failure_mutex;
  std::exception_ptr failure;
  auto run = [&](unsigned t) {
    try {
      for (std::size_t i = next.fetch_add(1, std::memory_order_relaxed); i < n;
           i = next.fetch_add(1, std::memory_order_relaxed)) {
        work(t, i);
      }
    } catch (...) {
      next.store(n, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> lock(failure_mutex);
      if (!failure) failure = std::current_exception();
    }
  };
  const auto count = static_cast<unsigned>(std::min<std::size_t>(
      std::max(threads, 1u), std::max<std::size_t>(n, 1)));
  // Where the threads start is read only when there are any to start.
  const Processors processors =
      count > 1 ? Processors::OfCaller() : Processors();
  std::vector<std::thread> others;
  others.reserve(count - 1);
  for (unsigned t = 1; t < count; ++t) {
    try {
      others.push_back(StartThread(t, [&run, &processors, t] {
        processors.Spread(t);
        run(t);
      }));
    } catch (const std::system_error&) {
      break;
    }
  }
  run(0);
  for (std::thread& t : others) t.join();
  if (failure) std::rethrow_exception(failure);
}

/// The same loop on the threads of `team`, numbered below team.size(),
/// which starts none: for the many loops of one job.
template <class Work>
void ParallelFor(std::size_t n, ThreadTeam& team, Work&& work) {
  team.For(n, work);
}

}  // namespace dorvik::parallel_internal
