// Loading with string migration: a document whose root map holds 10^4
// string values (keys k00000 to k09999, strings of 8 to 15 characters),
// loaded with StringMigration::ConvertToText (every string made a text
// object in one transaction, committed), against the same load without
// migration. After the benchmark it prints the ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ambrel/document/ambrel.hpp"
#include "paired_ratio.hpp"
#include "support/history_writer.hpp"

namespace {

using namespace ambrel;
namespace history = ulno_test::history;
using ulno_test::ChunkBytes;

constexpr std::size_t kStrings = 10'000;

const ChunkBytes& strings() {
  static const ChunkBytes chunk = [] {
    history::History h{.actors = {ChunkBytes(16, 0x10)}};
    history::Change c;
    for (std::size_t i = 0; i < kStrings; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "k%05zu", i);
      std::string value = "value ";
      for (std::size_t k = 0; k < 2 + i % 8; ++k) value += static_cast<char>('a' + (i + k) % 26);
      c.ops.push_back(
          history::Op{.key = history::Key::map(key), .value = ulno_test::doc::str(value)});
    }
    h.changes.push_back(std::move(c));
    return ulno_test::doc::document_chunk(history::write(h).document);
  }();
  return chunk;
}

std::size_t load(StringMigration migration) {
  auto doc = Ambrel::load_with_options(strings(), LoadOptions{.string_migration = migration});
  if (!doc) {
    std::fprintf(stderr, "load: %s\n", doc.error().message().c_str());
    std::abort();
  }
  return doc->change_graph().len();
}

double g_ratio = 0;

void BM_LoadConvertToText(benchmark::State& state) {
  if (load(StringMigration::ConvertToText) != 2) std::abort();
  g_ratio = ulno_bench::paired_ratio(
      state, [] { return load(StringMigration::ConvertToText); },
      [] { return load(StringMigration::NoMigration); });
}

BENCHMARK(BM_LoadConvertToText)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("load with string migration of %zu strings: ratio %.2f to the plain load\n", kStrings,
              g_ratio);
  return 0;
}
