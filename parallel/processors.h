// The processors a process may run on, and spreading a team's threads
// over them.
//
// A kernel may start a new thread on its creator's processor and leave it
// there, sharing that processor, until the balancer moves it: on some
// virtual machines tens of milliseconds or more, most of a short export.
// A team's thread therefore asks at its start to be moved to a processor
// of its own, the t-th after its creator's among those the process may
// use, and then lets the kernel place it anywhere among them again, so
// that only where it starts is chosen.
//
// Where the system has no such calls (WebAssembly), the processors are
// unknown: a team uses the hardware's threads and no thread is moved.
#pragma once

#if defined(__linux__)
#include <sched.h>
#define DORVIK_PROCESSOR_AFFINITY 1
#endif

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

namespace dorvik::parallel_internal {

class Processors {
 public:
  /// The processors the calling thread may run on, and the one it is on.
  static Processors OfCaller() {
    Processors p;
#if defined(DORVIK_PROCESSOR_AFFINITY)
    p.known_ = sched_getaffinity(0, sizeof p.allowed_, &p.allowed_) == 0;
    p.home_ = sched_getcpu();
#endif
    return p;
  }

  /// How many processors the caller of OfCaller() may use: the hardware's
  /// threads where that is unknown.
  unsigned count() const {
#if defined(DORVIK_PROCESSOR_AFFINITY)
    if (known_) return static_cast<unsigned>(std::max(1, CPU_COUNT(&allowed_)));
#endif
    return std::max(1u, std::thread::hardware_concurrency());
  }

  /// The processor the caller of OfCaller() was on, or -1.
  int home() const { return home_; }

  /// Moves the calling thread, the t-th (from 1) of a team whose first is
  /// the caller of OfCaller(), to the t-th processor after that one's
  /// among those allowed, counting round; then allows it all of them
  /// again. Does nothing where the processors are unknown, or where the
  /// count comes round to the first's own.
  void Spread([[maybe_unused]] unsigned t) const {
#if defined(DORVIK_PROCESSOR_AFFINITY)
    const int n = known_ ? CPU_COUNT(&allowed_) : 0;
    if (n < 2 || home_ < 0 || t % static_cast<unsigned>(n) == 0) return;
    int cpu = home_;
    for (unsigned step = t % static_cast<unsigned>(n); step > 0;) {
      cpu = (cpu + 1) % CPU_SETSIZE;
      if (CPU_ISSET(cpu, &allowed_)) --step;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    if (sched_setaffinity(0, sizeof one, &one) == 0) {
      sched_setaffinity(0, sizeof allowed_, &allowed_);
    }
#endif
  }

 private:
#if defined(DORVIK_PROCESSOR_AFFINITY)
  cpu_set_t allowed_{};
  bool known_ = false;
#endif
  int home_ = -1;
};

/// The processors the calling thread may use (not the machine's, which a
/// process limited to some of them would overload).
inline unsigned UsableProcessors() { return Processors::OfCaller().count(); }

/// The threads a job gets, the calling thread one of them, when `requested`
/// are asked for (0 asks for one per usable processor) and it has `turns`
/// that may run at once: no more than the processors the caller may use,
/// nor than the turns, and at least one. Every job that runs on threads
/// asks here.
inline unsigned JobThreads(
    unsigned requested,
    std::uint64_t turns = std::numeric_limits<std::uint64_t>::max()) {
  const unsigned usable = UsableProcessors();
  const unsigned threads = requested > 0 ? std::min(requested, usable) : usable;
  return static_cast<unsigned>(
      std::max<std::uint64_t>(1, std::min<std::uint64_t>(threads, turns)));
}

}  // namespace dorvik::parallel_internal
