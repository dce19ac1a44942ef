// Parsing and hashing 100,000 small change chunks, against a bare SHA-256
// over the same hashed bytes (type, length, body) of each chunk, both timed
// in the same run. Parsing borrows the chunk bytes, so the hash should
// dominate. After the benchmarks it prints:
//   change parse+hash ratio: X.XX   (ours / bare SHA-256; target <= 1.3)
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "ambrel/storage_format/storage/change.hpp"
#include "paired_ratio.hpp"
#include "platform/crypto.hpp"
#include "support/change_chunk.hpp"

namespace {

using ambrel::storage::change::Change;
using ambrel::storage::parse::Input;
using ulno_test::ChunkBytes;

constexpr std::size_t kChunks = 100'000;

// Small changes as an editor writes them: one dependency, a 16-byte actor,
// two ops setting a map key and inserting a character.
struct Fixture {
  std::vector<ChunkBytes> chunks;
  Fixture() {
    chunks.reserve(kChunks);
    for (std::size_t i = 0; i < kChunks; ++i) {
      ulno_test::ChangeBody b;
      b.deps.push_back({});
      b.deps[0][0] = static_cast<std::uint8_t>(i);
      b.actor[0] = static_cast<std::uint8_t>(i >> 8);
      b.seq = i + 1;
      b.start_op = 2 * i + 1;
      b.time = 1'700'000'000 + static_cast<std::int64_t>(i);
      b.columns = {
          {0x11, {0x00, 0x02}},                    // key actor: none
          {0x13, {0x00, 0x01, 0x7f, 0x00}},        // key counter: -, 0 (head)
          {0x15, {0x7f, 0x01, 0x6b, 0x00, 0x01}},  // key string: "k", -
          {0x34, {0x01, 0x01}},                    // insert: false, true
          {0x42, {0x7e, 0x01, 0x01}},              // action: set, set
          {0x56, {0x02, 0x16}},                    // value meta: 1-byte strings
          {0x57, {0x61, 0x62}},                    // values "a", "b"
          {0x70, {0x02, 0x00}},                    // no predecessors
      };
      chunks.push_back(ulno_test::change_chunk(b));
    }
  }
};

const Fixture& fixture() {
  static const Fixture f;
  return f;
}

std::uint64_t parse_all(const Fixture& f) {
  std::uint64_t sum = 0;
  for (const ChunkBytes& c : f.chunks) {
    auto r = Change::parse(Input(c));
    if (!r) std::abort();
    sum += r->value.hash().bytes[0];
  }
  return sum;
}

std::uint64_t sha_all(const Fixture& f) {
  std::uint64_t sum = 0;
  for (const ChunkBytes& c : f.chunks) {
    // The hashed bytes: everything after magic and checksum.
    sum += ulno::platform::sha256(std::span<const std::uint8_t>(c).subspan(8))[0];
  }
  return sum;
}

void BM_ParseAndHash(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(parse_all(f));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChunks));
}

void BM_BareSha256(benchmark::State& state) {
  const Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(sha_all(f));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kChunks));
}

double g_ratio = 0;

void BM_Paired(benchmark::State& state) {
  const Fixture& f = fixture();
  g_ratio = ulno_bench::paired_ratio(
      state, [&] { return parse_all(f); }, [&] { return sha_all(f); });
}

BENCHMARK(BM_ParseAndHash)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareSha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Paired)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("change parse+hash ratio: %.2f\n", g_ratio);
  return 0;
}
