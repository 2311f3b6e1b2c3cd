// Threads kept for a run of parallel loops, so that each loop does not
// start and join threads of its own: with 15 threads that cost about
// 0.8 ms a loop, and a simplification runs some thirty loops.
//
// Between the threads: a loop's work and size, the count of workers still
// in it and the first failure are written under the team's mutex. The
// caller publishes a loop by setting them and moving `generation_` on,
// wakes the workers and takes turns itself; a worker takes the loop when
// it sees a generation it has not run, takes turns from the shared
// counter as ParallelFor's threads do, and counts itself out under the
// mutex. The caller waits until every worker is out, so what they wrote
// is read after that, and no worker still reads the loop when the next is
// published. The destructor sets `stop_` under the mutex and joins them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "parallel/processors.h"
#include "parallel/thread_start.h"

namespace dorvik::parallel_internal {

class ThreadTeam {
 public:
  /// A team of `threads` threads, the caller's one of them; those that
  /// cannot be started leave their share to the others.
  explicit ThreadTeam(unsigned threads) : size_(threads < 1 ? 1 : threads) {
    workers_.reserve(size_ - 1);
    const Processors processors = Processors::OfCaller();
    for (unsigned t = 1; t < size_; ++t) {
      try {
        workers_.push_back(StartThread(t, [this, t, processors] {
          processors.Spread(t);
          Serve(t);
        }));
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ThreadTeam(const ThreadTeam&) = delete;
  ThreadTeam& operator=(const ThreadTeam&) = delete;
  ~ThreadTeam() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : workers_) t.join();
  }

  /// The threads asked for: the loops' thread numbers are below it.
  unsigned size() const { return size_; }

  /// ParallelFor(n, size(), work) on the team's threads, as
  /// ParallelFor(n, team, work) says it; called from the thread that made
  /// the team, one loop at a time.
  template <class Work>
  void For(std::size_t n, Work& work) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      n_ = n;
      work_ = &work;
      call_ = [](void* w, unsigned t, std::size_t i) {
        (*static_cast<Work*>(w))(t, i);
      };
      next_.store(0, std::memory_order_relaxed);
      busy_ = static_cast<unsigned>(workers_.size());
      ++generation_;
    }
    wake_.notify_all();
    Turns(0);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
    if (failure_) {
      const std::exception_ptr failure = failure_;
      failure_ = nullptr;
      std::rethrow_exception(failure);
    }
  }

 private:
  void Serve(unsigned t) {
    std::uint64_t seen = 0;
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
        if (stop_) return;
        seen = generation_;
      }
      Turns(t);
      bool last = false;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        last = --busy_ == 0;
      }
      if (last) done_.notify_one();
    }
  }

  // The turns thread t takes of the loop published last. What it throws
  // ends the counter, so that the others take no more.
  void Turns(unsigned t) {
    try {
      for (std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
           i < n_; i = next_.fetch_add(1, std::memory_order_relaxed)) {
        call_(work_, t, i);
      }
    } catch (...) {
      next_.store(n_, std::memory_order_relaxed);
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  const unsigned size_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::uint64_t generation_ = 0;
  bool stop_ = false;
  unsigned busy_ = 0;  // workers still in the loop
  std::exception_ptr failure_;
  // The loop, published under the mutex and unchanged while it runs.
  std::size_t n_ = 0;
  void* work_ = nullptr;
  void (*call_)(void*, unsigned, std::size_t) = nullptr;
  std::atomic<std::size_t> next_{0};
  std::vector<std::thread> workers_;
};

}  // namespace dorvik::parallel_internal
