// The parallel sections of the recogniser's regions, as the engine's
// program runs them: on the calling thread when libgomp would give the region
// one thread, through libgomp otherwise; every section once either way.
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace qv {
namespace {

// The sections of one region: each records its number, and the third opens a
// region of its own inside.
std::vector<int> run_sections(int threads) {
  std::vector<int> ran;
  std::atomic<int> regions_with_team{0};
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  auto record = [&](int n) {
#pragma omp critical
    ran.push_back(n);
    if (omp_get_level() > 0) ++regions_with_team;
    if (std::this_thread::get_id() != caller) elsewhere = true;
  };
#pragma omp parallel sections num_threads(threads)
  {
#pragma omp section
    record(1);
#pragma omp section
    record(2);
#pragma omp section
    {
      record(3);
#pragma omp parallel sections num_threads(threads)
      {
#pragma omp section
        record(31);
#pragma omp section
        record(32);
      }
    }
#pragma omp section
    record(4);
  }
  if (threads == 1 || omp_get_max_active_levels() == 0) {
    // Run here, in order, without a team.
    EXPECT_FALSE(elsewhere);
    EXPECT_EQ(regions_with_team, 0);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3, 31, 32, 4}));
  }
  std::sort(ran.begin(), ran.end());
  return ran;
}

TEST(EngineThreads, EverySectionRunsOnce) {
  const int saved = omp_get_max_active_levels();
  const std::vector<int> all{1, 2, 3, 4, 31, 32};
  struct Case {
    int max_active_levels, threads;
  } cases[] = {{0, 4}, {1, 1}, {2, 2}};
  for (Case c : cases) {
    SCOPED_TRACE(::testing::Message() << "levels " << c.max_active_levels << ", threads " << c.threads);
    omp_set_max_active_levels(c.max_active_levels);
    EXPECT_EQ(run_sections(c.threads), all);
  }
  omp_set_max_active_levels(saved);
}

}  // namespace
}  // namespace qv
