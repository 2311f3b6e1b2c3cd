#include "mesh/thread_team.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <thread>
#include <vector>

#include "mesh/parallel_for.h"
#include "mesh/processors.h"

namespace dorvik::mesh_internal {
namespace {

// Every turn runs once, on a thread numbered below the team's size, loop
// after loop, whatever the sizes of the team and of the loops: none, fewer
// turns than threads, many more; and ParallelFor in use of the team gives
// the same.
TEST(ThreadTeamTest, RunsEveryTurnOnceLoopAfterLoop) {
  for (unsigned threads : {1u, 2u, 7u, 16u}) {
    SCOPED_TRACE(threads);
    ThreadTeam team(threads);
    const ThreadTeam::Use use(team);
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
        ParallelFor(n, threads, work);
      }
      std::size_t wrong = 0;
      for (const std::atomic<int>& k : turns) wrong += k.load() == 1 ? 0 : 1;
      EXPECT_EQ(wrong, 0u) << n;
      EXPECT_TRUE(numbered.load());
    }
  }
}

// What a turn throws, on any thread, comes out of the loop; the team then
// runs the next loop whole. A ParallelFor of another size, or on another
// thread, starts its own threads.
TEST(ThreadTeamTest, FailureEndsTheLoopAndTheTeamGoesOn) {
  ThreadTeam team(6);
  const ThreadTeam::Use use(team);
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

  EXPECT_EQ(ThreadTeam::Current(), &team);
  sum = 0;
  ParallelFor(1000, 3, add);
  EXPECT_EQ(sum.load(), 999u * 1000u / 2);
  std::thread other([&] {
    EXPECT_EQ(ThreadTeam::Current(), nullptr);
    ParallelFor(1000, 6, add);
  });
  other.join();
  EXPECT_EQ(sum.load(), 999u * 1000u);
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
}  // namespace dorvik::mesh_internal
