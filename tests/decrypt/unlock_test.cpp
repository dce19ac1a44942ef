// Unlocking sealed vault folders of each kind through both routes, the
// progress line on standard error, how each failure is reduced to
// CannotOpen or MetaUnreadable, and the failures' messages.
#include "decrypt/unlock.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/sealer.hpp"

namespace ulno_decrypt::unlock {
namespace decrypt_unlock_test {

namespace stdfs = std::filesystem;
using ulno_test::MetaKind;
using ulno_test::WrappedKey;

// The line the unlock writes to standard error just before Argon2id runs. On success it is
// followed by "done\n". A failure before key derivation leaves standard error empty, and a failure
// after it leaves this line alone.
constexpr std::string_view kProgress = "Deriving the vault key (Argon2id, ~1-3 s)... ";

// The keys come back as fixed 32-byte spans, so they are compared byte by byte rather than with
// ==.
bool same(std::span<const std::uint8_t, 32> a, std::span<const std::uint8_t, 32> b) {
  return std::ranges::equal(a, b);
}

// Redirects fd 2 into a file for the lifetime of the object.
class StderrCapture {
 public:
  // The original fd 2 is kept in saved_ so restore can put it back. O_TRUNC makes each capture
  // start from an empty file, since every run() reuses the same path.
  explicit StderrCapture(const stdfs::path& file) : file_(file) {
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  // Restoring here as well brings standard error back when text() is never reached, for example
  // when an ASSERT leaves the test early.
  ~StderrCapture() { restore(); }
  // Restoring first detaches fd 2 from the file, so nothing more lands in it while it is read
  // back.
  std::string text() {
    restore();
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  // Setting saved_ to -1 makes a second call a no-op, so text() followed by the destructor
  // restores only once.
  void restore() {
    if (saved_ < 0) return;
    ::dup2(saved_, 2);
    ::close(saved_);
    saved_ = -1;
  }
  stdfs::path file_;
  int saved_ = -1;
};

// Each test works under its own folder in the temporary directory, named by process id and test
// name, so tests never share vault folders.
class FrontUnlock : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() /
            ("unlock_test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Anything left under the same name by an earlier run is cleared before the test starts.
    stdfs::remove_all(root_);
    stdfs::create_directories(root_);
  }
  void TearDown() override { stdfs::remove_all(root_); }

  // Writes the vault's files into a fresh folder and returns its path.
  std::string vault_folder(const ulno_test::SealedVault& v, std::string_view name = "vault") {
    const stdfs::path dir = root_ / name;
    ulno_test::write_vault_folder(v, dir);
    return dir.string();
  }
  // Writes arbitrary bytes as vault.meta in the same "raw" folder each time. The ofstream
  // truncates, so a shorter file fully replaces a longer one from an earlier call.
  std::string folder_with_meta(std::vector<std::uint8_t> bytes) {
    const stdfs::path dir = root_ / "raw";
    stdfs::create_directories(dir);
    std::ofstream(dir / "vault.meta", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return dir.string();
  }
  // Runs the unlock of the route with stderr captured.
  std::expected<UnlockedVault, UnlockError> run(const std::string& dir, bool phrase,
                                                std::string_view credential, std::string& err) {
    // The capture lives only for the unlock call. Assertion messages printed after run() returns
    // therefore reach the real standard error.
    StderrCapture cap(root_ / "stderr");
    const auto bytes = ulno::base::as_bytes(credential);
    auto r = phrase ? unlock_with_phrase(dir, bytes) : unlock_with_password(dir, bytes);
    err = cap.text();
    return r;
  }

  stdfs::path root_;
};

// Each kind is sealed once and opened by password and by phrase. Both routes must yield the sealed
// root and items keys and the items key id. is_v0_2 is true for Ntv5 and Ntv6, and only Ntv6
// carries a group key.
TEST_F(FrontUnlock, EachKindOpensThroughBothRoutes) {
  for (MetaKind kind : {MetaKind::Ulv1, MetaKind::Ntv5, MetaKind::Ntv6}) {
    const auto v = ulno_test::seal_vault_meta({.kind = kind});
    // The folder name includes the kind's number, so each kind gets a fresh folder.
    std::string name = "kind";
    name += std::to_string(static_cast<int>(kind));
    const std::string dir = vault_folder(v, name);
    for (bool phrase : {false, true}) {
      SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(kind) << " phrase " << phrase);
      std::string err;
      const auto r =
          run(dir, phrase, phrase ? ulno_test::kDefaultPhrase : ulno_test::kDefaultPassword, err);
      ASSERT_TRUE(r.has_value()) << message(r.error());
      EXPECT_EQ(err, std::string(kProgress) + "done\n");
      EXPECT_TRUE(same(r->root_key.span(), v.root_key.span()));
      EXPECT_TRUE(same(r->items_key.span(), v.items_key.span()));
      EXPECT_EQ(r->items_key_id, v.items_key_id);
      EXPECT_EQ(r->is_v0_2, kind != MetaKind::Ulv1);
      ASSERT_EQ(r->group_key.has_value(), kind == MetaKind::Ntv6);
      if (r->group_key) {
        EXPECT_TRUE(same(r->group_key->span(), v.group_key->span()));
      }
    }
  }
}

// A vault.meta that cannot be parsed fails as MetaUnreadable before key derivation starts, so
// nothing reaches standard error.
TEST_F(FrontUnlock, UnreadableMetaFailsBeforeTheProgressLine) {
  const auto v = ulno_test::seal_vault_meta({.kind = MetaKind::Ulv1});
  const auto meta = v.meta();
  std::vector<std::uint8_t> unknown_magic(meta.begin(), meta.end());
  // Changing only the first byte breaks the magic while keeping the length.
  unknown_magic[0] = 'X';
  std::vector<std::uint8_t> truncated(meta.begin(), meta.end() - 1);
  // The four files are: empty, a three-byte prefix, the bad magic, and the whole file short by one
  // byte.
  const std::vector<std::vector<std::uint8_t>> files = {
      {}, {'U', 'L', 'V'}, unknown_magic, truncated};
  for (const auto& bytes : files) {
    SCOPED_TRACE(bytes.size());
    std::string err;
    const auto r = run(folder_with_meta(bytes), false, ulno_test::kDefaultPassword, err);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), UnlockError::Kind::MetaUnreadable);
    EXPECT_EQ(err, "");
  }
  // No vault.meta at all.
  std::string err;
  // The folder exists but holds no vault.meta, which is treated the same as an unreadable one.
  stdfs::create_directories(root_ / "empty");
  const auto r = run((root_ / "empty").string(), false, ulno_test::kDefaultPassword, err);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), UnlockError::Kind::MetaUnreadable);
  EXPECT_EQ(err, "");
}

// Each case gets past parsing, so the progress line is printed, but it fails without "done". A
// wrong credential or damaged recovery wrap becomes CannotOpen. Damage found after the root key
// opened becomes MetaUnreadable.
TEST_F(FrontUnlock, FailuresAfterTheProgressLine) {
  struct Case {
    std::string_view name;
    ulno_test::MetaOptions options;
    bool phrase;
    std::string_view credential;
    UnlockError expected;
  };
  const ulno_protocol::KdfParams small_memory{4096, 1, 1, 0x13};
  const Case cases[] = {
      // Out-of-range parameters are refused without running Argon2id.
      {"memory 4096",
       {.kdf_in_file = small_memory},
       false,
       ulno_test::kDefaultPassword,
       UnlockError::Kind::MetaUnreadable},
      {"wrong password 0.1",
       {},
       false,
       "correct horse battery stapler",
       UnlockError::Kind::CannotOpen},
      {"wrong password 0.2",
       {.kind = MetaKind::Ntv5},
       false,
       "nope",
       UnlockError::Kind::CannotOpen},
      {"damaged recovery wrap",
       {.damaged_wrap = WrappedKey::RecoveryRoot},
       true,
       ulno_test::kDefaultPhrase,
       UnlockError::Kind::CannotOpen},
      // The root key opened: a damaged items or group key is not a wrong password.
      {"damaged items wrap 0.2",
       {.kind = MetaKind::Ntv5, .damaged_wrap = WrappedKey::ItemsKey},
       false,
       ulno_test::kDefaultPassword,
       UnlockError::Kind::MetaUnreadable},
      {"damaged items wrap 0.1",
       {.damaged_wrap = WrappedKey::ItemsKey},
       true,
       ulno_test::kDefaultPhrase,
       UnlockError::Kind::MetaUnreadable},
      {"damaged group wrap",
       {.kind = MetaKind::Ntv6, .damaged_wrap = WrappedKey::GroupKey},
       false,
       ulno_test::kDefaultPassword,
       UnlockError::Kind::MetaUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto v = ulno_test::seal_vault_meta(c.options);
    std::string err;
    const auto r = run(vault_folder(v, c.name), c.phrase, c.credential, err);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.expected);
    // The exact match shows nothing was written after the progress line on failure.
    EXPECT_EQ(err, kProgress);  // no "done"
  }
}

// Each kind's fixed message, and the memory message, which shows MiB only when the KiB figure
// divides by 1024. For example, 262144 / 1024 = 256 gives "256 MiB", while 100000 / 1024 is not
// whole, so it stays "100000 KiB".
TEST(UnlockError, Messages) {
  EXPECT_EQ(message(UnlockError::Kind::CannotOpen),
            "wrong password/phrase, or the vault is damaged");
  EXPECT_EQ(message(UnlockError::Kind::MetaUnreadable),
            "not a valid Ulno vault (vault.meta unreadable)");
  // The memory the vault asks, in MiB when it is whole MiB.
  const struct {
    std::uint32_t kib;
    std::string_view asks;
  } memory[] = {{262144, "256 MiB"}, {4194304, "4096 MiB"}, {100000, "100000 KiB"}};
  for (const auto& m : memory) {
    EXPECT_EQ(message(UnlockError::key_derivation_memory(m.kib)),
              "the key derivation could not get the memory it needs (the vault asks for " +
                  std::string(m.asks) + ")");
  }
}

}  // namespace decrypt_unlock_test
}  // namespace ulno_decrypt::unlock
