#include "parallel/thread_team.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "parallel/parallel_for.h"
#include "parallel/processors.h"

namespace dorvik::parallel_internal {
namespace {

// Every turn runs once, on a thread numbered below the team's size, loop
// after loop, whatever the sizes of the team and of the loops: none, fewer
// turns than threads, many more; and ParallelFor on the team gives the
// same.
TEST(ThreadTeamTest, RunsEveryTurnOnceLoopAfterLoop) {
  for (unsigned threads : {1u, 2u, 7u, 16u}) {
    SCOPED_TRACE(threads);
    ThreadTeam team(threads);
    for (std::size_t n : {0u, 1u, 3u, 40u, 5000u, 2u, 0u, 777u}) {
      std::vector<std::atomic<int>> turns(n);
      std::atomic<bool> numbered{true};
      auto work = [&](unsigned t, std::size_t i) {
        if (t >= threads) numbered = false;
        turns[i].fetch_add(1, std::memory_order_relaxed);
      };
      if (n % 2 == 0) {
        team.For(n, work);
      } else {
        ParallelFor(n, team, work);
      }
      std::size_t wrong = 0;
      for (const std::atomic<int>& k : turns) wrong += k.load() == 1 ? 0 : 1;
      EXPECT_EQ(wrong, 0u) << n;
      EXPECT_TRUE(numbered.load());
    }
  }
}

// What a turn throws, on any thread, comes out of the loop; the team then
// runs the next loop whole. A ParallelFor given a count of threads starts
// threads of its own, even of the team's size beside it: none of its turns
// runs on a thread of the team but the caller.
TEST(ThreadTeamTest, FailureEndsTheLoopAndTheTeamGoesOn) {
  ThreadTeam team(6);
  for (std::size_t failing_turn : {0u, 10u, 4999u}) {
    auto failing = [&](unsigned /*t*/, std::size_t i) {
      if (i == failing_turn) throw std::runtime_error("a turn failed");
    };
    EXPECT_THROW(team.For(5000, failing), std::runtime_error);
  }

  std::atomic<std::size_t> sum{0};
  auto add = [&](unsigned /*t*/, std::size_t i) { sum.fetch_add(i); };
  team.For(1000, add);
  EXPECT_EQ(sum.load(), 999u * 1000u / 2);

  // The threads each loop's turns ran on, the caller's left out.
  auto threads_of = [](auto&& loop) {
    std::mutex mutex;
    std::set<std::thread::id> ids;
    loop([&](unsigned /*t*/, std::size_t /*i*/) {
      // Long enough turns that every thread takes some.
      std::this_thread::sleep_for(std::chrono::microseconds(50));
      const std::lock_guard<std::mutex> lock(mutex);
      ids.insert(std::this_thread::get_id());
    });
    ids.erase(std::this_thread::get_id());
    return ids;
  };
  const std::set<std::thread::id> team_threads =
      threads_of([&](auto&& work) { ParallelFor(600, team, work); });
  const std::set<std::thread::id> own_threads =
      threads_of([&](auto&& work) { ParallelFor(600, 6, work); });
  EXPECT_FALSE(own_threads.empty());
  for (const std::thread::id id : own_threads) {
    EXPECT_EQ(team_threads.count(id), 0u);
  }
  sum = 0;
  ParallelFor(1000, 6, add);
  EXPECT_EQ(sum.load(), 999u * 1000u / 2);
}

// A team's second thread starts on the processor after its first's among
// those the process may use, and may then run on any of them again; the
// count of the usable ones, not the machine's, is the default team. The
// caller is a thread of the test's own, limited to two processors (or to
// the one there is, where a thread stays where it is).
TEST(ProcessorsTest, ATeamsThreadStartsOnAProcessorOfItsOwn) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  std::vector<int> cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE && cpus.size() < 2; ++cpu) {
    if (CPU_ISSET(cpu, &all)) cpus.push_back(cpu);
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  for (const int cpu : cpus) CPU_SET(cpu, &allowed);
  std::thread([&] {
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
    EXPECT_EQ(UsableProcessors(), cpus.size());
    // A job's threads: those asked for, but no more than the usable
    // processors or the turns, and at least one.
    EXPECT_EQ(JobThreads(0), cpus.size());
    EXPECT_EQ(JobThreads(9), cpus.size());
    EXPECT_EQ(JobThreads(1), 1u);
    EXPECT_EQ(JobThreads(0, 1), 1u);
    EXPECT_EQ(JobThreads(0, 0), 1u);
    const Processors processors = Processors::OfCaller();
    EXPECT_EQ(processors.count(), cpus.size());
    const int other =
        processors.home() == cpus.front() ? cpus.back() : cpus.front();
    for (const unsigned t : {1u, 3u}) {
      std::thread([&] {
        // Where a kernel would start it: on its creator's processor.
        cpu_set_t home;
        CPU_ZERO(&home);
        CPU_SET(processors.home(), &home);
        ASSERT_EQ(sched_setaffinity(0, sizeof home, &home), 0);
        ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);
        processors.Spread(t);
        EXPECT_EQ(sched_getcpu(), other) << "thread " << t;
        cpu_set_t now;
        ASSERT_EQ(sched_getaffinity(0, sizeof now, &now), 0);
        EXPECT_TRUE(CPU_EQUAL(&now, &allowed)) << "thread " << t;
      }).join();
    }
  }).join();
}

}  // namespace
}  // namespace dorvik::parallel_internal
