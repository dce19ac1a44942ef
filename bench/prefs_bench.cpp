// The preferences decoder against a plain byte scan of the same document.
//
// The document is a large canonical preferences object: every key the
// decoder knows, 100 saved views, 100 colour groups and 1,000 deliberate
// folders. The decode pays for everything a caller does: the key searches,
// the value parsing and every allocation of the returned record. The
// baseline counts the document's double quotes with memchr, the least work
// that any reader of JSON strings must do.
//
// BM_Paired runs both, alternating, so that machine noise hits both alike;
// the program ends with
//   prefs decode MB/s: X, memchr scan MB/s: Y, ratio: Z
// where Z = X / Y (1.00 would be a decoder as fast as the bare scan).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "protocol/prefs.hpp"
#include "support/prefs_json.hpp"

namespace {

const std::string& document() {
  static const std::string doc = ulno_test::large_prefs_json(100, 100, 1000);
  return doc;
}

void decode_once(const std::string& doc) {
  auto v = ulno_protocol::prefs::canonical_json_decode(ulno::base::as_bytes(doc));
  if (!v || v->deliberate_folders.size() != 1000 || v->saved_views.size() != 100 ||
      v->color_groups.size() != 100) {
    std::fprintf(stderr, "prefs_bench: the document did not decode as built\n");
    std::abort();
  }
  benchmark::DoNotOptimize(v->deliberate_folders.data());
  benchmark::ClobberMemory();
}

void scan_once(const std::string& doc) {
  std::size_t quotes = 0;
  const char* p = doc.data();
  const char* const end = p + doc.size();
  while (p < end) {
    const void* hit = std::memchr(p, '"', static_cast<std::size_t>(end - p));
    if (hit == nullptr) break;
    ++quotes;
    p = static_cast<const char*>(hit) + 1;
  }
  benchmark::DoNotOptimize(quotes);
}

void set_bytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(n));
}

void BM_PrefsDecode(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) decode_once(doc);
  set_bytes(state, doc.size());
}

void BM_MemchrScan(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) scan_once(doc);
  set_bytes(state, doc.size());
}

double g_decode_mbs = 0, g_scan_mbs = 0;

void BM_Paired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& doc = document();
  decode_once(doc);  // warm the allocator
  scan_once(doc);
  Clock::duration decode{}, scan{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    decode_once(doc);
    const auto t1 = Clock::now();
    scan_once(doc);
    const auto t2 = Clock::now();
    decode += t1 - t0;
    scan += t2 - t1;
  }
  const auto mbs = [&](Clock::duration d) {
    const double seconds = std::chrono::duration<double>(d).count();
    return seconds > 0 ? static_cast<double>(doc.size()) * static_cast<double>(state.iterations()) /
                             seconds / 1e6
                       : 0.0;
  };
  g_decode_mbs = mbs(decode);
  g_scan_mbs = mbs(scan);
  state.counters["decode_MB/s"] = g_decode_mbs;
  state.counters["scan_MB/s"] = g_scan_mbs;
}

BENCHMARK(BM_PrefsDecode);
BENCHMARK(BM_MemchrScan);
BENCHMARK(BM_Paired)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("prefs document: %zu bytes\n", document().size());
  std::printf("prefs decode MB/s: %.1f, memchr scan MB/s: %.1f, ratio: %.3f\n", g_decode_mbs,
              g_scan_mbs, g_scan_mbs > 0 ? g_decode_mbs / g_scan_mbs : 0.0);
  return 0;
}
