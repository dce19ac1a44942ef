// Argon2id wrap-key derivation against the bare libraries, in one run.
//
// One lane: kdf::argon2id_derive (guard, then libsodium) against a bare
// crypto_pwhash; the ratio should stay at or below 1.05. Four lanes:
// kdf::argon2id_derive (libargon2, one thread a lane, in a child process
// where there is more than one processor) against libargon2's argon2_ctx
// in this process, with a single thread, which shows what the threads buy,
// and with one thread a lane, which shows what the child costs.
// Parameters: 65,536 KiB, 3 iterations, as a vault stores them.
#include <argon2.h>
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "protocol/kdf.hpp"

#include "keeping_reporter.hpp"

namespace {

using ulno_protocol::KdfParams;
using ulno_protocol::Salt16;

constexpr std::uint32_t kMemoryKib = 65'536;
constexpr std::uint32_t kIterations = 3;
constexpr char kPassword[] = "correct horse battery staple";
constexpr Salt16 kSalt{0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                       0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

ulno_protocol::Bytes password() {
  return {reinterpret_cast<const std::uint8_t*>(kPassword), sizeof kPassword - 1};
}

void ours(benchmark::State& state, std::uint8_t lanes) {
  const KdfParams p{
      .memory_kib = kMemoryKib, .iterations = kIterations, .lanes = lanes, .version = 0x13};
  for (auto _ : state) {
    auto key = ulno_protocol::kdf::argon2id_derive(password(), kSalt, p);
    if (!key) state.SkipWithError("argon2id_derive failed");
    benchmark::DoNotOptimize(key);
  }
}

void BM_Ours1Lane(benchmark::State& state) {
  ours(state, 1);
}
void BM_Ours4Lanes(benchmark::State& state) {
  ours(state, 4);
}

void BM_Libsodium1Lane(benchmark::State& state) {
  if (sodium_init() < 0) state.SkipWithError("sodium_init failed");
  std::array<std::uint8_t, 32> out;
  for (auto _ : state) {
    if (crypto_pwhash(out.data(), out.size(), kPassword, sizeof kPassword - 1, kSalt.data(),
                      kIterations, std::size_t{kMemoryKib} * 1024,
                      crypto_pwhash_ALG_ARGON2ID13) != 0) {
      state.SkipWithError("crypto_pwhash failed");
    }
    benchmark::DoNotOptimize(out);
  }
  sodium_memzero(out.data(), out.size());
}

void libargon2_4_lanes(benchmark::State& state, std::uint32_t threads) {
  std::array<std::uint8_t, 32> out;
  std::array<std::uint8_t, sizeof kPassword - 1> pwd;
  std::copy_n(kPassword, pwd.size(), pwd.begin());
  Salt16 salt = kSalt;
  for (auto _ : state) {
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = out.size();
    ctx.pwd = pwd.data();
    ctx.pwdlen = pwd.size();
    ctx.salt = salt.data();
    ctx.saltlen = salt.size();
    ctx.t_cost = kIterations;
    ctx.m_cost = kMemoryKib;
    ctx.lanes = 4;
    ctx.threads = threads;
    ctx.version = ARGON2_VERSION_13;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) state.SkipWithError("argon2_ctx failed");
    benchmark::DoNotOptimize(out);
  }
  sodium_memzero(out.data(), out.size());
}

void BM_Libargon2OneThread4Lanes(benchmark::State& state) {
  libargon2_4_lanes(state, 1);
}
void BM_Libargon2FourThreads4Lanes(benchmark::State& state) {
  libargon2_4_lanes(state, 4);
}

// Three repetitions of three derivations each; the ratios use the medians.
BENCHMARK(BM_Libsodium1Lane)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_Ours1Lane)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);
BENCHMARK(BM_Libargon2OneThread4Lanes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_Libargon2FourThreads4Lanes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);
BENCHMARK(BM_Ours4Lanes)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(3);

// Console output as usual, and the median real time of each benchmark kept.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  explicit MedianReporter(OutputOptions options) : ConsoleReporter(options) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double median(const std::string& name) const {
    const auto it = medians_.find(name);
    return it == medians_.end() ? 0.0 : it->second;
  }

 private:
  std::map<std::string, double> medians_;
};

void print_ratio(const char* what, double ours, double base) {
  if (ours > 0 && base > 0) std::printf("kdf ratio %s: %.2f\n", what, ours / base);
}

}  // namespace

int main(int argc, char** argv) {
  MedianReporter reporter(ulno_bench::console_options(argc, argv));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  print_ratio("1-lane ours/libsodium", reporter.median("BM_Ours1Lane"),
              reporter.median("BM_Libsodium1Lane"));
  print_ratio("4-lane ours(threads)/libargon2(1 thread)", reporter.median("BM_Ours4Lanes"),
              reporter.median("BM_Libargon2OneThread4Lanes"));
  print_ratio("4-lane ours(child)/libargon2(4 threads)", reporter.median("BM_Ours4Lanes"),
              reporter.median("BM_Libargon2FourThreads4Lanes"));
  return 0;
}
