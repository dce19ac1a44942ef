// A note's long text from its loaded document to its file, against copying a
// file of that size, in one process.
//
// The note: a saved document whose text is n null elements (each read as
// U+FFFC, three bytes) after a line of front matter with a title
// (support/hostile_notes.hpp, text_elements), loaded once, untimed. Ours
// does what the export does with it after the load: the text read into its
// buffer (Ambrel::text_into), its front matter, title and folder read, its
// embeds looked for, and the text written to a fresh
// temporary file that is flushed and renamed onto the target
// (atomic_write::StreamedWrite through export_naming::rewrite_embeds). The
// baseline copies a file of the text's size that lies on the same disk:
// read and written 8 MiB at a time, flushed, renamed onto its target. Each
// side writes into the same folder, its target removed and the disk synced
// between runs (untimed); they alternate, and the fastest run of each
// counts.
//
// Sizes: 3 * 10^7 null elements (90 MB) and 1.8 * 10^8 (540 MB); --quick
// 10^6 and 10^7. The program ends with one line per size:
//   long text 540 MB: ours X s, file copy Y s, ratio R
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ambrel/document/auto_commit.hpp"
#include "format/atomic_write.hpp"
#include "format/export_naming.hpp"
#include "format/notes/title_extract.hpp"
#include "support/hostile_notes.hpp"

namespace {

namespace fs = std::filesystem;
namespace uf = ulno_format;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3;
constexpr std::size_t kCopyPiece = std::size_t{8} << 20;

bool g_quick = false;
std::vector<std::string> g_lines;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "long_text_bench: %s\n", what);
  std::abort();
}

const fs::path& scratch() {
  static const fs::path root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/long-text-bench-XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) fail("mkdtemp");
    return fs::path(tmpl);
  }();
  return root;
}

// Keeps what it is given in the file being written.
class FileSink final : public uf::export_naming::TextSink {
 public:
  explicit FileSink(uf::atomic_write::StreamedWrite& w) : w_(w) {}
  bool put(std::string_view bytes) override { return w_.write(bytes).has_value(); }

 private:
  uf::atomic_write::StreamedWrite& w_;
};

// Ours: the loaded note's text to its file. Its size.
std::size_t export_text(const ambrel::AutoCommit& doc, const ambrel::exid::ExId& text_obj,
                        const fs::path& target) {
  namespace te = uf::notes::title_extract;
  ulno::base::SecretBytes text;
  if (!doc.document().text_into(text_obj, std::nullopt, text)) fail("text_into");
  const std::string_view t = ulno::base::as_text(text);
  const auto fm = te::scan_frontmatter(t);
  const std::string_view block = fm.block.value_or(std::string_view{});
  benchmark::DoNotOptimize(
      uf::export_naming::sanitized_name_part(te::fm_scalar(block, "title:").value_or(""), "x"));
  benchmark::DoNotOptimize(te::fm_scalar(block, "folder:"));
  auto out = uf::atomic_write::StreamedWrite::begin(target.string());
  if (!out) fail("begin");
  FileSink sink(*out);
  if (!uf::export_naming::rewrite_embeds(
          t, [](std::string_view) -> uf::export_naming::EmbedName { return std::nullopt; }, sink))
    fail("rewrite");
  if (!out->finish()) fail("finish");
  return text.size();
}

// The baseline: `from` copied onto `target` through a temporary sibling.
std::size_t copy_through_temp(const fs::path& from, const fs::path& target) {
  const fs::path temp = target.string() + ".tmp";
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (in < 0 || out < 0) fail("open");
  std::vector<char> piece(kCopyPiece);
  std::size_t total = 0;
  for (;;) {
    const ssize_t n = read(in, piece.data(), piece.size());
    if (n < 0) fail("read");
    if (n == 0) break;
    if (write(out, piece.data(), static_cast<std::size_t>(n)) != n) fail("write");
    total += static_cast<std::size_t>(n);
  }
  if (fsync(out) != 0 || close(out) != 0 || close(in) != 0) fail("fsync");
  if (std::rename(temp.c_str(), target.c_str()) != 0) fail("rename");
  const int dir = open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || fsync(dir) != 0 || close(dir) != 0) fail("fsync dir");
  return total;
}

double timed(const auto& f) {
  const auto t0 = Clock::now();
  benchmark::DoNotOptimize(f());
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void BM_LongText(benchmark::State& state) {
  const auto n = static_cast<std::uint64_t>(state.range(0));
  const ulno_test::hostile::TextShape shape{.prefix = "---\ntitle: Long\n---\n", .n = n};
  const ulno_test::ChunkBytes saved = ulno_test::hostile::text_elements(shape);
  const auto doc = ambrel::AutoCommit::load(saved);
  if (!doc) fail("load");
  const auto text_obj = doc->get(ambrel::exid::ExId::root(), "text");
  if (!text_obj || !*text_obj) fail("text");
  const fs::path ours = scratch() / "ours.md";
  const fs::path theirs = scratch() / "copy.md";
  const fs::path source = scratch() / "source.md";
  {
    const std::string text = ulno_test::hostile::text_of(shape);
    FILE* f = std::fopen(source.c_str(), "wb");
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size() ||
        std::fclose(f) != 0)
      fail("source");
  }
  double best_ours = 1e30, best_copy = 1e30;
  std::size_t size = 0;
  for (auto _ : state) {
    fs::remove(ours);
    fs::remove(theirs);
    sync();
    const double a = timed([&] { return size = export_text(*doc, (*text_obj)->second, ours); });
    sync();
    const double b = timed([&] { return copy_through_temp(source, theirs); });
    best_ours = std::min(best_ours, a);
    best_copy = std::min(best_copy, b);
    state.SetIterationTime(a);
  }
  fs::remove(ours);
  fs::remove(theirs);
  fs::remove(source);
  char line[160];
  std::snprintf(line, sizeof line, "long text %zu MB: ours %.3f s, file copy %.3f s, ratio %.2f",
                size / 1'000'000, best_ours, best_copy, best_ours / best_copy);
  g_lines.emplace_back(line);
  state.counters["ratio"] = best_ours / best_copy;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      g_quick = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  auto* b = benchmark::RegisterBenchmark("BM_LongText", BM_LongText);
  for (const std::int64_t size : g_quick ? std::vector<std::int64_t>{1'000'000, 10'000'000}
                                         : std::vector<std::int64_t>{30'000'000, 180'000'000})
    b->Arg(size);
  b->Iterations(kRuns)->UseManualTime()->Unit(benchmark::kSecond);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const std::string& line : g_lines) std::printf("%s\n", line.c_str());
  fs::remove_all(scratch());
  return 0;
}
