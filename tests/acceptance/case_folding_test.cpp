// Exports onto file systems users take them to through FUSE, each a small
// image file in the test's scratch folder: exFAT (exfat-fuse) and FAT
// (fusefat), which fold the case of names, and NTFS (ntfs-3g), which
// replaces a file in a way of its own; exFAT and NTFS on a loop device,
// which their drivers need when run as root. Titles, folders and attachment
// names that the export keeps apart but that differ only in the case of
// letters meet on exFAT as one name; the export takes the next free name
// for a note or an attachment, and folds the folders into one. fusefat
// cannot take an export at all (its test says why). On NTFS an attachment
// with a long name is written without replacing a file. encfs, an
// encrypted folder mounted over a plain one, takes shorter names than it
// reports. The tests skip where the machine cannot mount such a file
// system (not root, no /dev/fuse or loop devices, a program missing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "acceptance/tool_runner.hpp"
#include "base/hex.hpp"
#include "support/sealer.hpp"

namespace acceptance_case_folding_test {

using namespace ulno_accept;
using ulno_test::SealedVault;
using ulno_test::v7_note_id;
using Tree = std::map<std::string, std::string>;

bool has_program(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
    if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// The command's standard output, its trailing line feed dropped; none when
// it fails.
std::optional<std::string> output_of(const std::string& command) {
  FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
  if (p == nullptr) return std::nullopt;
  std::string out;
  char buf[256];
  while (const std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (pclose(p) != 0) return std::nullopt;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool quietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

enum class Kind { ExFat, Fat, Ntfs, EncFs };

// An image of a few MiB made, mounted at `dir` and unmounted (its loop
// device detached) when the object goes; for encfs, `image` is the folder
// that holds the encrypted files, made with its standard settings.
class Mounted {
 public:
  // Why the machine cannot mount one, or none.
  static std::optional<std::string> unavailable(Kind kind) {
    if (geteuid() != 0) return "mounting needs root";
    if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
    const std::vector<const char*> programs =
        kind == Kind::ExFat
            ? std::vector<const char*>{"mkfs.exfat", "mount.exfat-fuse", "losetup", "umount"}
        : kind == Kind::Ntfs  ? std::vector<const char*>{"mkntfs", "ntfs-3g", "losetup", "umount"}
        : kind == Kind::EncFs ? std::vector<const char*>{"encfs", "umount"}
                              : std::vector<const char*>{"mkfs.vfat", "fusefat", "fusermount"};
    for (const char* p : programs) {
      if (!has_program(p)) return std::string(p) + " is not installed";
    }
    if ((kind == Kind::ExFat || kind == Kind::Ntfs) &&
        access("/dev/loop-control", R_OK | W_OK) != 0)
      return "no loop devices";
    return std::nullopt;
  }

  Mounted(Kind kind, const fs::path& image, const fs::path& dir) : kind_(kind), dir_(dir) {
    fs::create_directories(dir);
    if (kind == Kind::EncFs) {
      fs::create_directories(image);
      mounted_ = quietly("encfs --standard --extpass='echo test' '" + image.string() + "' '" +
                         dir.string() + "'");
      return;
    }
    if (!quietly("truncate -s 16M '" + image.string() + "'")) return;
    if (kind == Kind::Fat) {
      if (!quietly("mkfs.vfat '" + image.string() + "'")) return;
      mounted_ = quietly("fusefat -o rw+ '" + image.string() + "' '" + dir.string() + "'");
      return;
    }
    const bool exfat = kind == Kind::ExFat;
    if (!quietly((exfat ? "mkfs.exfat '" : "mkntfs -F -Q '") + image.string() + "'")) return;
    const auto loop = output_of("losetup -f --show '" + image.string() + "'");
    if (!loop) return;
    loop_ = *loop;
    mounted_ =
        quietly((exfat ? "mount.exfat-fuse " : "ntfs-3g ") + loop_ + " '" + dir.string() + "'");
  }
  // Unmounts, then waits for the file system's daemon to end: it may still
  // be writing the image when the unmount returns.
  ~Mounted() {
    if (mounted_) {
      (void)quietly((kind_ == Kind::Fat ? "fusermount -u '" : "umount '") + dir_.string() + "'");
      using namespace std::chrono_literals;
      (void)poll_until([&] { return !running_with(dir_.string()); }, 10s);
    }
    if (!loop_.empty()) (void)quietly("losetup -d " + loop_);
  }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

  bool ok() const { return mounted_; }

 private:
  Kind kind_;
  fs::path dir_;
  std::string loop_;
  bool mounted_ = false;
};

std::string note(std::string_view title, std::string_view folder, std::string_view body) {
  std::string text = "---\ntitle: " + std::string(title) + "\n";
  if (!folder.empty()) text += "folder: " + std::string(folder) + "\n";
  return text + "---\n" + std::string(body) + "\n";
}

ulno_protocol::attachments_catalog::AttachmentMeta png(std::string name) {
  return {.content_type = "image/png", .filename = std::move(name), .size = 1};
}

fs::path demo_vault() {
  return fs::path(ULNO_SOURCE_DIR) / "examples" / "demo-vault";
}

// The demo vault's password line, as the tool reads it.
std::span<const std::uint8_t> demo_password() {
  static const std::string line =
      read_text(fs::path(ULNO_SOURCE_DIR) / "examples" / "demo-password.txt");
  return {reinterpret_cast<const std::uint8_t*>(line.data()), line.size()};
}

// Runs the export of `vault` into `dest` and returns the tree written.
Tree export_to(const Scratch& s, const fs::path& vault, const fs::path& dest,
               std::span<const std::uint8_t> credential) {
  const ToolRun r = run_tool(s, {vault.string(), dest.string()}, credential);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("failed:"), std::string::npos) << r.err;
  EXPECT_TRUE(leftovers(dest.parent_path()).empty());
  return tree(dest);
}

// Names that differ only in the case of letters beyond ASCII, which the
// export keeps apart: titles in one folder, notes of one title in two
// folders (and a title that the other folder's numbered name holds), two
// attachments of one note.
TEST(CaseFoldingExFat, NamesOfOneFoldedSpellingTakeTheNextFreeName) {
  if (const auto why = Mounted::unavailable(Kind::ExFat)) GTEST_SKIP() << *why;
  const std::string upper = "\xC3\x89t\xC3\xA9";                // Été
  const std::string lower = "\xC3\xA9t\xC3\xA9";                // été
  const std::string folder_upper = "\xD0\x9F\xD1\x80\xD0\xB8";  // При
  const std::string folder_lower = "\xD0\xBF\xD1\x80\xD0\xB8";  // при
  const auto a1 = ulno_test::numbered_attachment_id(1);
  const auto a2 = ulno_test::numbered_attachment_id(2);
  const std::string embeds =
      "![[att:" + ulno::base::to_hex(a1) + "]] ![[att:" + ulno::base::to_hex(a2) + "]]";
  const std::vector<std::string> texts = {
      note(upper, "", embeds),         note(lower, "", "two"),
      note(upper, "", "three"),        note("a", folder_upper, "four"),
      note("a", folder_lower, "five"), note("A (1)", folder_upper, "six"),
  };
  ulno_test::VaultOptions o;
  for (std::uint32_t i = 0; i < texts.size(); ++i)
    o.notes.push_back({.id = v7_note_id(i + 1), .text = texts[i]});
  o.attachments = {{.id = a1, .meta = png(upper + ".png"), .data = "ONE"},
                   {.id = a2, .meta = png(lower + ".png"), .data = "TWO"}};
  const SealedVault v = ulno_test::seal_vault(o);

  Scratch s;
  const fs::path vault = s.vault(v);
  Mounted m(Kind::ExFat, s.root / "image", s.root / "mnt");
  ASSERT_TRUE(m.ok()) << "the image did not mount";
  const Tree got = export_to(s, vault, s.root / "mnt" / "out", password_line(v).span());
  const std::string rewritten =
      "---\ntitle: " + upper + "\n---\n![[" + upper + ".png]] ![[" + lower + " (1).png]]\n";
  // The first spelling of a folder names it; the second is the same folder.
  const std::string f = folder_upper + "/";
  EXPECT_EQ(got, (Tree{{upper + ".md", rewritten},
                       {lower + " (1).md", texts[1]},
                       {upper + " (2).md", texts[2]},
                       {f, ""},
                       {f + "a.md", texts[3]},
                       {f + "a (1).md", texts[4]},
                       {f + "A (1) (1).md", texts[5]},
                       {"attachments/", ""},
                       {"attachments/" + upper + ".png", "ONE"},
                       {"attachments/" + lower + " (1).png", "TWO"}}));
}

// The demo vault exports onto the folding file system as it does onto a
// local folder.
TEST(CaseFoldingExFat, TheDemoVaultExportsWhole) {
  if (const auto why = Mounted::unavailable(Kind::ExFat)) GTEST_SKIP() << *why;
  Scratch s;
  const Tree local = export_to(s, demo_vault(), s.root / "local", demo_password());
  Mounted m(Kind::ExFat, s.root / "image", s.root / "mnt");
  ASSERT_TRUE(m.ok()) << "the image did not mount";
  EXPECT_EQ(export_to(s, demo_vault(), s.root / "mnt" / "out", demo_password()), local);
}

// FAT through fusefat refuses to rename a folder onto the empty <out-dir>,
// so no export can be moved into place there. The run fails as any refused
// move does and leaves the image as it found it, with no file and no
// cluster in use.
TEST(CaseFoldingFat, AFileSystemThatWillNotRenameOntoAFolderGetsNoExport) {
  if (const auto why = Mounted::unavailable(Kind::Fat)) GTEST_SKIP() << *why;
  if (!has_program("fsck.vfat")) GTEST_SKIP() << "fsck.vfat is not installed";
  Scratch s;
  const fs::path image = s.root / "image";
  {
    Mounted m(Kind::Fat, image, s.root / "mnt");
    ASSERT_TRUE(m.ok()) << "the image did not mount";
    const ToolRun r =
        run_tool(s, {demo_vault().string(), (s.root / "mnt" / "out").string()}, demo_password());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              std::string(kDerivingDone) + "ulno-decrypt: export failed: an IO error occurred\n");
    EXPECT_TRUE(fs::is_empty(s.root / "mnt"));
  }
  // Its summary line counts the files and the clusters in use; its exit
  // status also tells of things that are fusefat's own (a dirty flag).
  const auto checked = output_of("fsck.vfat -n '" + image.string() + "'; true");
  ASSERT_TRUE(checked.has_value());
  EXPECT_NE(checked->find(": 0 files, 0/"), std::string::npos) << *checked;
}

// ntfs-3g replaces an existing file through a temporary name 19 bytes
// longer than the name, whose length it keeps in 8 bits: past 236 bytes it
// leaves an empty file named after the name's first (length + 19 - 256)
// bytes, or fails where a file of that name stands. An attachment's file
// takes its name without replacing a file: a name of 252 bytes exports
// alone, and beside an attachment named as its stray file would be, exported
// before or after it.
TEST(Ntfs, AnAttachmentWithALongNameReplacesNoFile) {
  if (const auto why = Mounted::unavailable(Kind::Ntfs)) GTEST_SKIP() << *why;
  struct Attachment {
    ulno_test::AttachmentId id;
    std::string name;
    std::string data;
  };
  const Attachment long_one{ulno_test::numbered_attachment_id(1), std::string(248, 'A') + ".png",
                            "LONG"};
  const Attachment short_one{ulno_test::numbered_attachment_id(2), std::string(15, 'A'), "SHORT"};
  const struct {
    const char* what;
    std::vector<Attachment> embedded;  // in the order the note embeds them
  } cases[] = {
      {"alone", {long_one}},
      {"the short one first", {short_one, long_one}},
      {"the short one after", {long_one, short_one}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string embeds;
    std::string rewritten;
    ulno_test::VaultOptions o;
    Tree want{{"attachments/", ""}};
    for (const Attachment& a : c.embedded) {
      const std::string gap = embeds.empty() ? "" : " ";
      embeds += gap + "![[att:" + ulno::base::to_hex(a.id) + "]]";
      rewritten += gap + "![[" + a.name + "]]";
      o.attachments.push_back({.id = a.id, .meta = png(a.name), .data = a.data});
      want.emplace("attachments/" + a.name, a.data);
    }
    const std::string text = note("n", "", embeds);
    o.notes = {{.id = v7_note_id(1), .text = text}};
    want.emplace("n.md", note("n", "", rewritten));
    const SealedVault v = ulno_test::seal_vault(o);
    Scratch s;
    const fs::path vault = s.vault(v);
    Mounted m(Kind::Ntfs, s.root / "image", s.root / "mnt");
    ASSERT_TRUE(m.ok()) << "the image did not mount";
    EXPECT_EQ(export_to(s, vault, s.root / "mnt" / "out", password_line(v).span()), want);
  }
}

// encfs (standard settings) reports names of up to 189 bytes and takes 175.
// Names, and the temporary names they are written under, are cut to the
// 175 bytes it takes: a note's file or an attachment named between 164 and
// 189 bytes exports beside a plain note, and the run ends with status 0.
TEST(EncFs, NamesAreCutToTheLengthItTakes) {
  if (const auto why = Mounted::unavailable(Kind::EncFs)) GTEST_SKIP() << *why;
  const ulno_test::AttachmentId att = ulno_test::numbered_attachment_id(1);
  const std::string embed = "![[att:" + ulno::base::to_hex(att) + "]]";
  const std::string other = note("Other", "", "plain");
  const struct {
    std::size_t title = 4;     // bytes of the long note's title
    std::string attachment{};  // embedded by the long note, when set
    std::string file_name;     // the long note's file
    std::string attachment_file{};
  } cases[] = {
      {.title = 161, .file_name = std::string(161, 'x') + ".md"},
      {.title = 172, .file_name = std::string(172, 'x') + ".md"},
      {.title = 186, .file_name = std::string(172, 'x') + ".md"},
      {.attachment = std::string(160, 'p') + ".png",
       .file_name = "xxxx.md",
       .attachment_file = std::string(160, 'p') + ".png"},
      {.attachment = std::string(171, 'p') + ".png",
       .file_name = "xxxx.md",
       .attachment_file = std::string(171, 'p') + ".png"},
      {.attachment = std::string(172, 'p') + ".png",
       .file_name = "xxxx.md",
       .attachment_file = std::string(171, 'p') + ".png"},
      {.attachment = std::string(185, 'p') + ".png",
       .file_name = "xxxx.md",
       .attachment_file = std::string(171, 'p') + ".png"},
  };
  Scratch s;
  Mounted m(Kind::EncFs, s.root / "encrypted", s.root / "mnt");
  ASSERT_TRUE(m.ok()) << "encfs did not mount";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file_name + " " + c.attachment);
    const std::string title(c.title, 'x');
    const std::string text = note(title, "", c.attachment.empty() ? "" : embed);
    ulno_test::VaultOptions o;
    o.notes = {{.id = v7_note_id(1), .text = text}, {.id = v7_note_id(2), .text = other}};
    Tree want{{c.file_name, note(title, "", "")}, {"Other.md", other}};
    if (!c.attachment.empty()) {
      o.attachments = {{.id = att, .meta = png(c.attachment), .data = "PNG"}};
      want[c.file_name] = note(title, "", "![[" + c.attachment_file + "]]");
      want.emplace("attachments/", "");
      want.emplace("attachments/" + c.attachment_file, "PNG");
    }
    const SealedVault v = ulno_test::seal_vault(o);
    const std::string tag = std::to_string(++n);
    const fs::path vault = s.vault(v, "vault" + tag);
    EXPECT_EQ(export_to(s, vault, s.root / "mnt" / ("out" + tag), password_line(v).span()), want);
  }
}

}  // namespace acceptance_case_folding_test
