// The main routine of ulno-decrypt and its helpers.
#include "decrypt/main.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "decrypt/args.hpp"
#include "decrypt/destination.hpp"
#include "decrypt/export_error_message.hpp"
#include "decrypt/password.hpp"
#include "decrypt/unlock.hpp"
#include "format/backup_container.hpp"
#include "format/export_walk.hpp"
#include "platform/process.hpp"

namespace ulno_decrypt {

namespace {

namespace fs = ulno::platform;
namespace bc = ulno_format::backup_container;
namespace ew = ulno_format::export_walk;
using ulno_format::export_error::VaultExportError;

constexpr int kOut = 1;
constexpr int kErr = 2;
constexpr std::string_view kPrefix = "ulno-decrypt: ";

// "ulno-decrypt: {message}\n" on standard error; returns status 1.
int fail(std::string_view message) {
  std::string line;
  line.reserve(kPrefix.size() + message.size() + 1);
  line.append(kPrefix).append(message).push_back('\n');
  fs::write_fd(kErr, line);
  return 1;
}

int fail_export(VaultExportError e) {
  return fail("export failed: " + export_error_message(e));
}

// The hooks of this run: they cancel once a cancel signal has arrived
// (fs::catch_cancel_signals), report no progress, and keep what the
// export's clean-up could not remove, to be named after the failure.
class SignalExportHooks final : public ew::ExportHooks {
 public:
  std::expected<void, VaultExportError> check_cancel() override {
    if (fs::cancel_requested()) return std::unexpected(VaultExportError::Kind::Cancelled);
    return {};
  }
  void left_behind(std::string_view path, const fs::IoError& why) noexcept override {
    try {
      left_.push_back({Path(path), why});
    } catch (const std::bad_alloc&) {
      destination::report_left_behind(path, why);  // now, rather than never
    }
  }
  // The export's failure, then each entry it left behind.
  int fail(VaultExportError e) {
    const int status = fail_export(e);
    report_left_behind();
    return status;
  }
  // Names each entry left behind so far, once.
  void report_left_behind() noexcept {
    for (const fs::LeftBehind& left : left_) destination::report_left_behind(left.path, left.error);
    left_.clear();
  }

 private:
  std::vector<fs::LeftBehind> left_;
};
class SignalVerifyHooks final : public bc::VerifyHooks {
 public:
  bc::Result<void> check_cancel() override {
    if (fs::cancel_requested()) {
      return std::unexpected(bc::BackupContainerError::Kind::OperationCancelled);
    }
    return {};
  }
};

// A folder (links followed) is the vault itself; anything else is read as a
// backup container: verified whole, then extracted into a fresh private
// folder under the temporary folder, which `temp_dir` owns from its creation
// on (also when the extraction fails). Returns the vault folder; errors are
// messages without prefix.
std::expected<Path, std::string> open_input(const std::string& input, bc::VerifyHooks& hooks,
                                            std::optional<TempDirGuard>& temp_dir) {
  if (auto t = fs::file_type(input, true); t && *t == fs::FileType::Directory) return input;
  auto members = bc::with_container_file(
      input, [&](bc::Source& src) { return bc::read_and_verify_container_hooked(src, hooks); });
  if (!members)
    return std::unexpected("not a valid .ulno-backup container: " + members.error().message());

  const Path temp = fs::join(fs::temp_dir(), "ulno-decrypt-container-" + fs::random_uuid_v4());
  if (auto made = fs::create_dir(temp, 0700); !made) {
    return std::unexpected("could not create temp dir: " + made.error().message());
  }
  temp_dir.emplace(temp);
  auto extracted = bc::with_container_file(
      input, [&](bc::Source& src) { return bc::extract_all_members(src, *members, temp, hooks); });
  if (!extracted)
    return std::unexpected("could not extract container: " + extracted.error().message());
  return temp;
}

// A path that leads to no entry: a missing component (ENOENT, also a
// dangling link) or one that is not a folder (ENOTDIR).
bool names_nothing(const fs::IoError& e) {
  return e.os_error == ENOENT || e.os_error == ENOTDIR;
}

std::string summary_line(const ew::ExportReport& r) {
  std::string s(kPrefix);
  s += "exported " + std::to_string(r.notes_exported) + " note(s), ";
  s += std::to_string(r.attachments_exported) + " attachment(s), ";
  s += std::to_string(r.folder_count) + " folder(s), ";
  s += std::to_string(r.trashed_exported) + " trashed, ";
  s += std::to_string(r.snapshots_exported) + " snapshot(s), ";
  s += std::to_string(r.failed_items) + " failed\n";
  return s;
}

}  // namespace

TempDirGuard::~TempDirGuard() {
  if (!path_) return;
  if (auto removed = fs::remove_tree(*path_); !removed) {
    fs::write_fd(kErr, std::string(kPrefix) + "warning: temp dir cleanup failed (" +
                           destination::display_text(*path_) + "): " + removed.error().message() +
                           "\n");
  }
  ulno::platform::exit_cleanup::forget(ulno::platform::exit_cleanup::Folder::Extraction);
}

void report_unreachable(const Path& vault_dir) {
  struct Sealed {
    std::string_view subfolder;
    std::string_view description;
  };
  static constexpr std::array<Sealed, 2> kSealed{{
      {"captures", "watch-dictated notes"},
      {"pending-shares/sealed", "files shared into the app while locked"},
  }};
  for (const Sealed& row : kSealed) {
    const Path dir = fs::join(vault_dir, row.subfolder);
    auto type = fs::file_type(dir, true);
    if (!type || *type != fs::FileType::Directory) continue;
    auto has = fs::dir_has_entries(dir);
    if (!has || !*has) continue;
    std::string line(kPrefix);
    line.append(row.description).append(" in ").append(row.subfolder);
    line.append(
        "/ cannot be opened here (sealed under a device-local key); recover them from inside the "
        "app on the device that made them\n");
    fs::write_fd(kErr, line);
  }
}

namespace {

// What a run owns that its failure roads clean up, in the order they go:
// the entries the export could not remove are named first (hooks), then the
// folders made for the destination go, then the temporary folder. It
// outlives run(), so that a run ended by a failed allocation still names
// what stays, after its "out of memory" line.
struct RunState {
  std::optional<TempDirGuard> temp_dir;
  destination::MadeFolders made_folders;
  SignalExportHooks hooks;
};

int run(std::span<const std::string> argv, RunState& state) {
  // 1. Arguments.
  auto parsed = args::parse(argv);
  if (!parsed) {
    fs::write_fd(kErr,
                 std::string(kPrefix) + parsed.error() + "\n\n" + std::string(args::kUsage) + "\n");
    return 2;
  }
  if (parsed->help) {
    fs::write_fd(kOut, std::string(args::kUsage) + "\n");
    return 0;
  }
  const args::Args& a = *parsed;

  // From here on the cancel signals (SIGINT, SIGTERM, SIGHUP, SIGQUIT,
  // SIGXCPU) only ask the run to stop: the credential read gives up, the key
  // derivation is left to the process's end, and the hooks below end the
  // container steps and the export at their next check. Every stop then
  // takes the road of a failure, which removes what the run has written.
  fs::catch_cancel_signals();
  fs::set_cancel_exit_line(std::string(kPrefix) +
                           unlock::message(unlock::UnlockError::Kind::Cancelled) + "\n");

  // 2. Credential, before the destination or the input is looked at. It
  // outlives the keys, so it is wiped after them, as this routine returns.
  auto credential = password::read_credential(a.recovery);
  if (!credential) return fail(credential.error());

  // 3, 4. Absolute destination, cloud-folder check.
  const Path dest = destination::absolutize(a.out_dir);
  if (auto label = destination::detect_cloud_root(dest); label && !a.yes) {
    fs::write_fd(kErr, std::string(kPrefix) + destination::display_text(dest) + " is under " +
                           std::string(*label) +
                           ", which syncs to the cloud.\nYour notes would be uploaded as "
                           "plaintext. Re-run with --yes to proceed anyway.\n");
    return 1;
  }

  // 5. Two refusals before anything is created for the destination. An
  // input with nothing at its end (links followed) is neither a vault nor a
  // container: it is no vault, not a damaged container. A destination
  // inside a vault folder is refused (the export would refuse it too, but
  // only after the folder had been made inside the vault); a container is
  // extracted into a fresh folder, which no destination can lie in.
  const auto input_type = fs::file_type(a.input, true);
  if (!input_type && names_nothing(input_type.error())) {
    return fail_export(VaultExportError::Kind::VaultNotFound);
  }
  if (input_type && *input_type == fs::FileType::Directory &&
      ew::destination_in_forbidden_root(dest, {a.input})) {
    return fail_export(VaultExportError::Kind::DestinationNotAllowed);
  }
  // The folders made here go again on every failing end, while empty,
  // also on the ends of the process that skip this routine's own clean-up;
  // the extraction folder of step 6 goes after them, and its warning, if
  // any, comes last.
  std::optional<TempDirGuard>& temp_dir = state.temp_dir;
  destination::MadeFolders& made_folders = state.made_folders;
  if (auto made = fs::create_dir_all(dest, 0700, made_folders.record()); !made) {
    return fail("could not create " + destination::display_text(dest) + ": " +
                made.error().message());
  }
  made_folders.guard_exit();

  // 6. Input. Its guard (in `state`) removes a temporary folder on every
  // later exit, after the keys below and the credential are wiped.
  SignalVerifyHooks verify_hooks;
  auto opened = open_input(a.input, verify_hooks, temp_dir);
  if (!opened) return fail(opened.error());
  const Path& vault_dir = *opened;

  // 7. Unlock.
  const auto cred_bytes = ulno::base::as_bytes(credential->view());
  auto unlocked = credential->kind == password::Credential::Kind::Phrase
                      ? unlock::unlock_with_phrase(vault_dir, cred_bytes)
                      : unlock::unlock_with_password(vault_dir, cred_bytes);
  if (!unlocked) return fail(unlock::message(unlocked.error()));

  // 8, 9. Stage, then finalise.
  SignalExportHooks& hooks = state.hooks;
  ew::StageParams params{
      .vault_dir = vault_dir,
      .forbidden_roots = {vault_dir},
      .dest = dest,
      .folder_filter = std::nullopt,
      .items_key = unlocked->items_key.clone(),
      .items_key_id = unlocked->items_key_id,
      .root_key = unlocked->root_key.clone(),
      .group_key = std::nullopt,
      .is_v0_2 = unlocked->is_v0_2,
      .include_trashed = true,
      .preserve_undecodable = true,
      .history = a.history,
  };
  if (unlocked->group_key) params.group_key = unlocked->group_key->clone();
  auto staged = ew::stage_export_tree(std::move(params), hooks);
  if (!staged) return hooks.fail(staged.error());
  auto report = ew::finalize_export(std::move(*staged), vault_dir, unlocked->items_key.clone(),
                                    unlocked->items_key_id, hooks);
  if (!report) return hooks.fail(report.error());
  made_folders.keep();

  // 10-13. Sealed folders, closing line, summary. A script reads the
  // destination from the closing line, so losing it fails the run; the
  // export itself is complete and stays. So it does when its parent folder
  // could not be flushed after the move: that is said, and changes nothing.
  report_unreachable(vault_dir);
  int status = 0;
  if (auto w = fs::write_fd(kOut, destination::closing_line(dest) + "\n"); !w) {
    status = fail("could not write the closing line: " + w.error().message());
  }
  if (report->parent_unflushed) {
    fs::write_fd(kErr, std::string(kPrefix) + "warning: " + destination::display_text(dest) +
                           " is in place, but its parent folder could not be flushed to disk: " +
                           report->parent_unflushed->message() + "\n");
  }
  for (const std::string& entry : report->not_regular) {
    fail(destination::display_text(entry) + " is not a regular file; not exported");
  }
  fs::write_fd(kErr, summary_line(*report));
  // The entries that are not regular files count as failed, but have no raw
  // copy and no line in _FAILED.txt: the line pointing there counts the rest.
  const std::size_t set_aside = report->not_regular.size();
  const std::size_t preserved =
      report->failed_items > set_aside ? report->failed_items - set_aside : 0;
  if (preserved != 0) {
    fail(std::to_string(preserved) +
         " item(s) could not be decrypted; see _undecodable/ and _FAILED.txt");
  }
  return report->failed_items != 0 ? 1 : status;
}

}  // namespace

int main(std::span<const std::string> argv) {
  // The last line of defence against memory exhaustion: every size read
  // from outside is bounded before anything is reserved for it, but an
  // allocation can still fail (a small address-space limit). The staging and
  // temporary folders are removed by their owners as the exception passes;
  // the message needs no allocation. An allocation that fails while one note
  // is decoded is caught sooner and fails that note only
  // (format/notes/decode.hpp). What the clean-up leaves is named after
  // the message, as on every failure.
  RunState state;
  try {
    return run(argv, state);
  } catch (const std::bad_alloc&) {
    fs::write_fd(kErr, "ulno-decrypt: out of memory\n");
    state.hooks.report_left_behind();
    return 1;
  }
}

}  // namespace ulno_decrypt
