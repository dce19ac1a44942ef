// SHA-256 of small and large inputs: libsodium against the forms libcrypto
// offers, and the platform wrapper the program hashes with.
//
// Each iteration hashes a batch of distinct inputs laid back to back in one
// buffer: 1,000 of 100 bytes (the common size of a change chunk), 100 of
// 1 KiB, or one of 1 MiB. The libcrypto forms:
//   one-shot         SHA256()
//   evp-implicit     EVP_Digest with EVP_sha256(), fetched again on every call
//   evp-fetched      EVP_Digest with an EVP_MD fetched once for the process
//   ctx-per-hash     EVP_MD_CTX_new, DigestInit_ex2, Update, Final, free
//   ctx-reused       one EVP_MD_CTX kept, DigestInit_ex2 for every hash
//   low-level        SHA256_Init, Update, Final on a context on the stack
//   platform         ulno::platform::sha256
// Every form is also run in turn with libsodium inside one benchmark, and the
// platform wrapper with the bare low-level calls. The program ends with:
//   sha256 ratio <form>/libsodium <size>: X.XX
//   sha256 ratio platform/low-level <size>: X.XX
// Below 1 a form is faster than libsodium.

// The low-level calls are deprecated since OpenSSL 3.0; they are measured
// because they are still the fastest form there.
#define OPENSSL_SUPPRESS_DEPRECATED

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "paired_ratio.hpp"
#include "platform/crypto.hpp"

namespace {

using Digest = std::array<std::uint8_t, 32>;

struct Fixture {
  std::vector<std::uint8_t> bytes;
  std::size_t size = 0;   // of one input
  std::size_t count = 0;  // inputs per batch
};

const Fixture& fixture(std::size_t n) {
  static std::map<std::size_t, Fixture> cache;
  auto [it, fresh] = cache.try_emplace(n);
  if (fresh) {
    Fixture& f = it->second;
    f.size = n;
    f.count = n >= (std::size_t{1} << 20) ? 1 : 100'000 / n;
    f.bytes.resize(f.size * f.count);
    std::mt19937_64 rng(n);
    for (auto& b : f.bytes) b = static_cast<std::uint8_t>(rng());
  }
  return it->second;
}

const EVP_MD* fetched_sha256() {
  static EVP_MD* md = [] {
    EVP_MD* m = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    if (m == nullptr) std::abort();
    return m;
  }();
  return md;
}

EVP_MD_CTX* kept_ctx() {
  static EVP_MD_CTX* ctx = [] {
    EVP_MD_CTX* c = EVP_MD_CTX_new();
    if (c == nullptr) std::abort();
    return c;
  }();
  return ctx;
}

Digest with_sodium(const std::uint8_t* p, std::size_t n) {
  Digest d;
  crypto_hash_sha256(d.data(), p, n);
  return d;
}

Digest with_one_shot(const std::uint8_t* p, std::size_t n) {
  Digest d;
  SHA256(p, n, d.data());
  return d;
}

Digest with_evp_implicit(const std::uint8_t* p, std::size_t n) {
  Digest d;
  EVP_Digest(p, n, d.data(), nullptr, EVP_sha256(), nullptr);
  return d;
}

Digest with_evp_fetched(const std::uint8_t* p, std::size_t n) {
  Digest d;
  EVP_Digest(p, n, d.data(), nullptr, fetched_sha256(), nullptr);
  return d;
}

// One hash through ctx, initialised afresh with the fetched digest.
Digest through_ctx(EVP_MD_CTX* ctx, const std::uint8_t* p, std::size_t n) {
  Digest d;
  if (EVP_DigestInit_ex2(ctx, fetched_sha256(), nullptr) != 1 || EVP_DigestUpdate(ctx, p, n) != 1 ||
      EVP_DigestFinal_ex(ctx, d.data(), nullptr) != 1) {
    std::abort();
  }
  return d;
}

Digest with_ctx_per_hash(const std::uint8_t* p, std::size_t n) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const Digest d = through_ctx(ctx, p, n);
  EVP_MD_CTX_free(ctx);
  return d;
}

Digest with_ctx_reused(const std::uint8_t* p, std::size_t n) {
  return through_ctx(kept_ctx(), p, n);
}

Digest with_low_level(const std::uint8_t* p, std::size_t n) {
  Digest d;
  SHA256_CTX c;
  SHA256_Init(&c);
  SHA256_Update(&c, p, n);
  SHA256_Final(d.data(), &c);
  return d;
}

Digest with_platform(const std::uint8_t* p, std::size_t n) {
  return ulno::platform::sha256({p, n});
}

using HashFn = Digest (*)(const std::uint8_t*, std::size_t);

struct Form {
  const char* name;
  HashFn fn;
};
constexpr Form kForms[] = {
    {"one-shot", with_one_shot},       {"evp-implicit", with_evp_implicit},
    {"evp-fetched", with_evp_fetched}, {"ctx-per-hash", with_ctx_per_hash},
    {"ctx-reused", with_ctx_reused},   {"low-level", with_low_level},
    {"platform", with_platform},
};

std::uint8_t hash_batch(const Fixture& f, HashFn fn) {
  std::uint8_t acc = 0;
  for (std::size_t i = 0; i < f.count; ++i) acc ^= fn(f.bytes.data() + i * f.size, f.size)[0];
  return acc;
}

void run(benchmark::State& state, HashFn fn) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(hash_batch(f, fn));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes.size()));
  state.counters["ns/hash"] =
      benchmark::Counter(static_cast<double>(state.iterations() * f.count),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// (form, size) -> ratio
std::map<std::pair<std::string, std::int64_t>, double> g_ratios;

void paired(benchmark::State& state, const char* name, HashFn ours, HashFn bare,
            const char* bare_name) {
  const Fixture& f = fixture(static_cast<std::size_t>(state.range(0)));
  g_ratios[{std::string(name) + "/" + bare_name, state.range(0)}] = ulno_bench::paired_ratio(
      state, [&] { return hash_batch(f, ours); }, [&] { return hash_batch(f, bare); });
}

void sizes(benchmark::internal::Benchmark* b) {
  for (std::int64_t n : {std::int64_t{100}, std::int64_t{1024}, std::int64_t{1} << 20}) b->Arg(n);
}

void register_all() {
  benchmark::RegisterBenchmark("BM_libsodium", run, with_sodium)->Apply(sizes);
  for (const Form& form : kForms)
    benchmark::RegisterBenchmark((std::string("BM_") + form.name).c_str(), run, form.fn)
        ->Apply(sizes);
  for (const Form& form : kForms) {
    benchmark::RegisterBenchmark((std::string("BM_Paired/") + form.name + "/libsodium").c_str(),
                                 paired, form.name, form.fn, with_sodium, "libsodium")
        ->Apply(sizes)
        ->MinTime(0.5);
  }
  benchmark::RegisterBenchmark("BM_Paired/platform/low-level", paired, "platform", with_platform,
                               with_low_level, "low-level")
      ->Apply(sizes)
      ->MinTime(0.5);
}

std::string size_name(std::int64_t n) {
  if (n >= (std::int64_t{1} << 20)) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " B";
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) return 1;
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [key, r] : g_ratios)
    std::printf("sha256 ratio %s %s: %.2f\n", key.first.c_str(), size_name(key.second).c_str(), r);
  return 0;
}
