// Shared by the export tests: a scratch folder holding a sealed vault
// ("vault") and the destination ("out"), StageParams for that vault, both
// export phases in one call, hooks that record and cancel, and readers of
// the exported tree.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "format/export_walk.hpp"
#include "support/sealer.hpp"

namespace ulno_format::export_walk::testing_support {

namespace stdfs = std::filesystem;
using export_error::IoFailureKind;
using Kind = VaultExportError::Kind;

// Records every hook call; check_cancel returns Cancelled on call number
// `cancel_at` (1-based), when set.
class RecordingHooks final : public ExportHooks {
 public:
  struct Tick {
    std::uint32_t done, total;
    std::string stage;
    bool operator==(const Tick&) const = default;
    friend void PrintTo(const Tick& t, std::ostream* os) {
      *os << "{" << t.done << ", " << t.total << ", " << t.stage << "}";
    }
  };
  std::optional<int> cancel_at;
  int cancel_calls = 0;
  std::vector<Tick> ticks;

  void tick(std::uint32_t done, std::uint32_t total, std::string_view stage) override {
    ticks.push_back({done, total, std::string(stage)});
  }
  std::expected<void, VaultExportError> check_cancel() override {
    ++cancel_calls;
    if (cancel_at && cancel_calls == *cancel_at) return std::unexpected(Kind::Cancelled);
    return {};
  }
};

class ExportFixture : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (stdfs::temp_directory_path() / "export-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    vault_ = root_ / "vault";
    dest_ = root_ / "out";
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Seals and writes the vault folder; the result holds its keys.
  ulno_test::SealedVault seal(const ulno_test::VaultOptions& options) {
    ulno_test::SealedVault v = ulno_test::seal_vault(options);
    ulno_test::write_vault_folder(v, vault_);
    return v;
  }

  // The parameters the front end gives: only the vault is forbidden, trashed
  // and undecodable items are kept.
  StageParams params(const ulno_test::SealedVault& v) const {
    StageParams p;
    p.vault_dir = vault_.string();
    p.forbidden_roots = {vault_.string()};
    p.dest = dest_.string();
    p.items_key = v.items_key.clone();
    p.items_key_id = v.items_key_id;
    p.root_key = v.root_key.clone();
    if (v.group_key) p.group_key = v.group_key->clone();
    p.is_v0_2 = v.v0_2();
    return p;
  }

  // Staging then finalisation, as the front end runs them.
  static std::expected<ExportReport, VaultExportError> run(StageParams p, ExportHooks& hooks) {
    const Path vault = p.vault_dir;
    ulno::base::Key32 key = p.items_key.clone();
    const auto key_id = p.items_key_id;
    auto staged = stage_export_tree(std::move(p), hooks);
    if (!staged) return std::unexpected(staged.error());
    return finalize_export(std::move(*staged), vault, std::move(key), key_id, hooks);
  }
  std::expected<ExportReport, VaultExportError> run(const ulno_test::SealedVault& v) {
    NoopExportHooks hooks;
    return run(params(v), hooks);
  }

  // Every path below `dir`, relative, folders with a trailing '/'.
  static std::set<std::string> tree(const stdfs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(dir)) {
      std::string rel = stdfs::relative(e.path(), dir).string();
      if (e.is_directory() && !e.is_symlink()) rel += '/';
      out.insert(rel);
    }
    return out;
  }
  std::set<std::string> tree() const { return tree(dest_); }

  // Names in the scratch folder that belong to a staging folder.
  std::vector<std::string> staging_leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(root_)) {
      const std::string name = e.path().filename().string();
      if (name.find(".staging-") != std::string::npos) out.push_back(name);
    }
    return out;
  }

  static std::string read(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static void write(const stdfs::path& p, std::string_view bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }

  stdfs::path root_, vault_, dest_;
};

// A note's text with a front matter block of the given lines.
inline std::string with_front_matter(std::string_view lines, std::string_view body = "body\n") {
  return "---\n" + std::string(lines) + "---\n" + std::string(body);
}

}  // namespace ulno_format::export_walk::testing_support
