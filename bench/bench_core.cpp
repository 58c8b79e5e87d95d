// Reading and writing the two largest local files: a journal of 500 blocks and
// a places file of 5,000 places. The strict reader should stay within 1.5x of
// nlohmann's parse of the same bytes (which builds a tree and checks nothing).
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "core/records.h"

namespace qv {
namespace {

Journal make_journal() {
  static const char* const APPS[] = {"code", "chrome", "firefox", "slack", "zoom", "terminal", "figma"};
  Journal j;
  for (int i = 0; i < 500; ++i) {
    JournalEntry e;
    e.kind = i % 3 == 0 ? "space" : "app";
    e.label = i % 3 == 0 ? "Client n\xC2\xB0" + std::to_string(i) + " \xE2\x80\x94 Design review" : "App " + std::to_string(i);
    e.space_id = i % 3 == 0 ? "sp_" + std::to_string(100000 + i) : "";
    e.task_id = i % 5 == 0 ? "tk_" + std::to_string(200000 + i) : "";
    e.task_label = i % 5 == 0 ? "Write the \"quarterly\" report" : "";
    e.secs = 120 + static_cast<uint64_t>(i) * 37;
    for (int k = 0; k < 3; ++k) e.sources[APPS[(i + k) % 7]] = 10 + static_cast<uint64_t>(i + k);
    std::string key = i % 3 == 0 ? "client:" + e.space_id : "app:app" + std::to_string(i);
    j.emplace(std::move(key), std::move(e));
  }
  return j;
}

Places make_places() {
  Places p;
  for (int i = 0; i < 5000; ++i) {
    Place place{"sp_" + std::to_string(100000 + i % 40), static_cast<uint32_t>(2 + i % 9), static_cast<uint32_t>(i % 3),
                i % 17 == 0, 1'760'000'000u + static_cast<uint64_t>(i) * 61, i % 4 == 0 ? "2026-03-07" : ""};
    p.emplace("host:www.example-" + std::to_string(i) + ".test/path/" + std::to_string(i % 13), std::move(place));
  }
  return p;
}

const std::string& journal_bytes() {
  static const std::string b = json::to_json(make_journal()).dump();
  return b;
}
const std::string& places_bytes() {
  static const std::string b = json::to_json(make_places()).dump();
  return b;
}

void BM_JournalRead_Strict(benchmark::State& st) {
  const std::string& b = journal_bytes();
  for (auto _ : st) {
    auto j = parse_journal(b);
    if (!j || j->size() != 500) st.SkipWithError("journal did not read");
    benchmark::DoNotOptimize(j);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

void BM_JournalRead_Nlohmann(benchmark::State& st) {
  const std::string& b = journal_bytes();
  for (auto _ : st) {
    auto j = nlohmann::json::parse(b);
    benchmark::DoNotOptimize(j);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

void BM_JournalWrite(benchmark::State& st) {
  const Journal j = make_journal();
  size_t n = 0;
  for (auto _ : st) {
    std::string out = json::to_json(j).dump();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

void BM_PlacesRead_Strict(benchmark::State& st) {
  const std::string& b = places_bytes();
  for (auto _ : st) {
    auto p = parse_places(b);
    if (!p || p->size() != 5000) st.SkipWithError("places did not read");
    benchmark::DoNotOptimize(p);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

void BM_PlacesRead_Nlohmann(benchmark::State& st) {
  const std::string& b = places_bytes();
  for (auto _ : st) {
    auto p = nlohmann::json::parse(b);
    benchmark::DoNotOptimize(p);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * b.size()));
}

void BM_PlacesWrite(benchmark::State& st) {
  const Places p = make_places();
  size_t n = 0;
  for (auto _ : st) {
    std::string out = json::to_json(p).dump();
    n = out.size();
    benchmark::DoNotOptimize(out);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * n));
}

BENCHMARK(BM_JournalRead_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JournalRead_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_JournalWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlacesRead_Strict)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlacesRead_Nlohmann)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlacesWrite)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
