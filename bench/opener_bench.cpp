// The envelope opener against libsodium's XChaCha20-Poly1305 detached
// decryption of the same bytes, which does the same cipher and MAC work
// (HChaCha20, one-time key, Poly1305 over A and C, ChaCha20 from block 1) but
// writes into a caller's buffer and has no SHA-256 commitment.
//
// Our side includes everything a caller pays: the output allocation, the copy
// of C, and the wipe and release of the plaintext buffer.
//
// BM_Paired runs both, alternating, inside one benchmark so that machine noise
// hits both sides alike; the program ends with one line per size:
//   opener ratio <size>: X.XX      (ours / libsodium; target <= 1.15)
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "protocol/aead.hpp"

namespace {

using Vec = std::vector<std::uint8_t>;

struct Fixture {
  Vec key = Vec(32), nonce = Vec(24), aad = Vec(58), plaintext, envelope, poly = Vec(16);

  explicit Fixture(std::size_t n) : plaintext(n), envelope(n + 32) {
    if (sodium_init() < 0) std::abort();
    randombytes_buf(key.data(), key.size());
    randombytes_buf(nonce.data(), nonce.size());
    randombytes_buf(aad.data(), aad.size());
    randombytes_buf(plaintext.data(), plaintext.size());
    crypto_aead_xchacha20poly1305_ietf_encrypt_detached(envelope.data(), poly.data(), nullptr,
                                                        plaintext.data(), n, aad.data(), aad.size(),
                                                        nullptr, nonce.data(), key.data());
    const auto t = ulno_protocol::aead::ctx_canonical_hash(
        k(), std::span<const std::uint8_t, 24>(nonce.data(), 24), aad,
        std::span<const std::uint8_t, 16>(poly.data(), 16));
    std::copy(t.begin(), t.end(), envelope.begin() + static_cast<std::ptrdiff_t>(n));
  }
  std::span<const std::uint8_t, 32> k() const {
    return std::span<const std::uint8_t, 32>(key.data(), 32);
  }
  std::span<const std::uint8_t, 24> n() const {
    return std::span<const std::uint8_t, 24>(nonce.data(), 24);
  }

  void ours() const {
    auto out = ulno_protocol::aead::aead_open_ctx(k(), n(), envelope, aad);
    if (!out) std::abort();
    benchmark::DoNotOptimize(out->data());
    benchmark::ClobberMemory();
  }
  void sodium(Vec& out) const {
    const std::size_t len = envelope.size() - 32;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt_detached(
            out.data(), nullptr, envelope.data(), len, poly.data(), aad.data(), aad.size(),
            nonce.data(), key.data()) != 0) {
      std::abort();
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
};

void set_bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_AeadOpenCtx(benchmark::State& state) {
  const Fixture f(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) f.ours();
  set_bytes(state);
}

void BM_SodiumDecryptDetached(benchmark::State& state) {
  const Fixture f(static_cast<std::size_t>(state.range(0)));
  Vec out(f.plaintext.size());
  for (auto _ : state) f.sodium(out);
  set_bytes(state);
}

std::map<std::int64_t, double> g_ratios;

void BM_Paired(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Fixture f(static_cast<std::size_t>(state.range(0)));
  Vec out(f.plaintext.size());
  f.ours();  // warm the allocator
  f.sodium(out);
  Clock::duration ours{}, sodium{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    f.ours();
    const auto t1 = Clock::now();
    f.sodium(out);
    const auto t2 = Clock::now();
    ours += t1 - t0;
    sodium += t2 - t1;
  }
  const double ratio = static_cast<double>(ours.count()) /
                       static_cast<double>(sodium.count() > 0 ? sodium.count() : 1);
  state.counters["ratio"] = ratio;
  g_ratios[state.range(0)] = ratio;
}

constexpr std::int64_t kSizes[] = {1 << 10, 64 << 10, 4 << 20};

void sizes(benchmark::internal::Benchmark* b) {
  for (auto n : kSizes) b->Arg(n);
}

BENCHMARK(BM_AeadOpenCtx)->Apply(sizes);
BENCHMARK(BM_SodiumDecryptDetached)->Apply(sizes);
BENCHMARK(BM_Paired)->Apply(sizes)->MinTime(1.0);

std::string size_name(std::int64_t n) {
  if (n % (1 << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n % (1 << 10) == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " B";
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [n, r] : g_ratios)
    std::printf("opener ratio %s: %.2f\n", size_name(n).c_str(), r);
  return 0;
}
