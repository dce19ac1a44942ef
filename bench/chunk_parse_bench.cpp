// Parsing and hashing many small chunks: 100,000 change chunks of 40 to 200
// bytes, read back to back with parse_frame (header, body view, SHA-256 of
// type, length and body), against a bare SHA-256 over the same hashed bytes
// of each chunk. Both are measured in the same run, alternating.
// After the benchmarks it prints:
//   chunk parse ratio: X.XX     (ours / bare SHA-256; target <= 1.3)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "ambrel/storage_format/storage/chunk.hpp"
#include "paired_ratio.hpp"
#include "platform/crypto.hpp"

namespace {

using namespace ambrel::storage;
using Vec = std::vector<std::uint8_t>;

constexpr int kChunks = 100000;

struct Fixture {
  Vec bytes;                                                // every chunk, back to back
  std::vector<std::pair<std::size_t, std::size_t>> hashed;  // type byte to end of body
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture out;
    std::mt19937_64 rng(7);
    for (int i = 0; i < kChunks; ++i) {
      Vec body(40 + rng() % 161);
      for (auto& b : body) b = static_cast<std::uint8_t>(rng());
      chunk::Header h;
      h.chunk_type = chunk::ChunkType::Change;
      h.data_len = body.size();
      const std::size_t start = out.bytes.size();
      h.write(out.bytes);
      out.bytes.insert(out.bytes.end(), body.begin(), body.end());
      out.hashed.emplace_back(start + 8, out.bytes.size() - start - 8);
    }
    return out;
  }();
  return f;
}

std::uint8_t ours(const Fixture& f) {
  parse::Input in(f.bytes);
  std::uint8_t acc = 0;
  while (!in.is_empty()) {
    auto frame = chunk::parse_frame(in);
    acc ^= frame->value.header.hash[0];
    in = frame->rest.reset();
  }
  return acc;
}

std::uint8_t bare(const Fixture& f) {
  std::uint8_t acc = 0;
  for (auto [at, len] : f.hashed) {
    acc ^= ulno::platform::sha256(parse::Bytes(f.bytes).subspan(at, len))[0];
  }
  return acc;
}

double g_ratio = 0;

void BM_ParseFrames(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(ours(f));
}

void BM_BareSha256(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(bare(f));
}

void BM_Paired(benchmark::State& state) {
  const Fixture& f = fixture();
  g_ratio = ulno_bench::paired_ratio(
      state, [&] { return ours(f); }, [&] { return bare(f); });
}

BENCHMARK(BM_ParseFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paired)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("chunk parse ratio: %.2f\n", g_ratio);
  return 0;
}
