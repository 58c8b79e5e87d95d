// Cost of one look at the front window (read_front: window, title, program,
// idle time) under Wine: median and 90th percentile of 1,000 samples.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "platform/windows/win_desktop.h"
#include "win_test_support.h"

int main() {
  using clock = std::chrono::steady_clock;
  qv::wintest::ColourWindow w(L"Sampled window \u2014 title", 400, 300, RGB(51, 102, 153));
  qv::WinDesktop desktop;
  if (!qv::wintest::pump_until([&] {
        auto r = desktop.read_front();
        return r && r->window == w.id();
      })) {
    std::fprintf(stderr, "the window did not come to the front\n");
    return 1;
  }
  constexpr int SAMPLES = 1000;
  std::vector<double> us;
  us.reserve(SAMPLES);
  size_t sink = 0;
  for (int i = 0; i < SAMPLES; ++i) {
    auto t0 = clock::now();
    auto r = desktop.read_front();
    auto t1 = clock::now();
    sink += r ? r->title.size() : 0;
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::sort(us.begin(), us.end());
  std::printf("%-24s %10s %10s %10s\n", "Benchmark", "median", "p90", "max");
  std::printf("%-24s %8.1f us %8.1f us %8.1f us  (%d samples, %zu)\n", "BM_WinSampleForeground", us[SAMPLES / 2],
              us[SAMPLES * 9 / 10], us.back(), SAMPLES, sink);
  return 0;
}
