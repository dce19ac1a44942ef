// Inflating large compressed chunks: parsing a compressed chunk and building
// the change chunk it stands for (inflate into a growing buffer, re-head into
// a buffer of the final size), against a bare zlib raw inflate of the same
// stream in one call into a buffer already of the right size, as zlib's
// uncompress does. Both are measured in the same run, alternating.
// After the benchmarks it prints:
//   inflate ratio <size>: X.XX     (ours / bare inflate; target <= 1.1)
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ambrel/storage_format/storage/chunk.hpp"
#include "paired_ratio.hpp"
#include "support/raw_deflate.hpp"

namespace {

using namespace ambrel::storage;
using Vec = std::vector<std::uint8_t>;

// Change-like bytes: runs of small numbers and words, compressing about 4:1.
Vec body_of(std::size_t n) {
  static const char* kWords[] = {"the ", "quick ", "brown ", "fox ", "jumps ", "over ", "lazy "};
  std::mt19937_64 rng(n);
  Vec out;
  out.reserve(n);
  while (out.size() < n) {
    if (rng() % 3 == 0) {
      out.push_back(static_cast<std::uint8_t>(rng() % 256));
    } else {
      for (const char* c = kWords[rng() % 7]; *c != 0 && out.size() < n; ++c) out.push_back(*c);
    }
  }
  return out;
}

struct Fixture {
  Vec chunk;   // the compressed chunk
  Vec stream;  // its body
  std::size_t plain = 0;
};

const Fixture& fixture(std::size_t n) {
  static std::map<std::size_t, Fixture> cache;
  auto [it, fresh] = cache.try_emplace(n);
  if (fresh) {
    const Vec body = body_of(n);
    it->second.stream = ulno_test::raw_deflate(body);
    it->second.plain = body.size();
    chunk::Header h;
    h.chunk_type = chunk::ChunkType::Compressed;
    h.data_len = it->second.stream.size();
    h.write(it->second.chunk);
    it->second.chunk.insert(it->second.chunk.end(), it->second.stream.begin(),
                            it->second.stream.end());
  }
  return it->second;
}

std::size_t ours(const Fixture& f) {
  auto frame = chunk::parse_frame(parse::Input(f.chunk));
  auto change = chunk::inflate_compressed(frame->value);
  return change->bytes().size();
}

std::size_t bare(const Fixture& f) {
  Vec out(f.plain);
  z_stream zs{};
  inflateInit2(&zs, -15);
  zs.next_in = const_cast<Bytef*>(f.stream.data());
  zs.avail_in = static_cast<uInt>(f.stream.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  inflate(&zs, Z_FINISH);
  inflateEnd(&zs);
  return zs.total_out;
}

std::map<std::int64_t, double> g_ratios;

void BM_Ours(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ours(f));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_BareInflate(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(bare(f));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Both in turn, so machine noise falls on both alike.
void BM_Paired(benchmark::State& state) {
  const Fixture& f = fixture(state.range(0));
  g_ratios[state.range(0)] = ulno_bench::paired_ratio(
      state, [&] { return ours(f); }, [&] { return bare(f); });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {std::int64_t{1} << 20, std::int64_t{16} << 20, std::int64_t{64} << 20})
    b->Arg(n);
}

BENCHMARK(BM_Ours)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareInflate)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paired)->Apply(sizes)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [n, r] : g_ratios)
    std::printf("inflate ratio %lld MiB: %.2f\n", static_cast<long long>(n >> 20), r);
  return 0;
}
