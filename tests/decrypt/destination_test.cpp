// Destination checks: absolute paths, the cloud-folder rules, path display and
// the folders a run made.
#include "decrypt/destination.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.hpp"

namespace ulno_decrypt::destination {
namespace decrypt_destination_test {

// A relative path gets the current folder and "/" put in front, with "." and ".." left as written.
// An absolute path is returned unchanged.
TEST(Absolutize, JoinsRelativeOntoTheCurrentFolderWithoutNormalising) {
  const auto cwd = ulno::platform::current_dir();
  ASSERT_TRUE(cwd.has_value());
  EXPECT_EQ(absolutize("out"), *cwd + "/out");
  EXPECT_EQ(absolutize("./a/../b"), *cwd + "/./a/../b");
  EXPECT_EQ(absolutize("/abs/x/../y"), "/abs/x/../y");
}

// Table labels match as substrings (MyDropboxOld still counts) and are case-sensitive. When
// several match, the earlier table row wins, so Dropbox beats OneDrive. Home's Documents and
// Desktop count only as whole components and only when home is given. "." and ".." are applied
// before comparing, and doubled or trailing slashes are ignored.
TEST(DetectCloudRoot, Table) {
  struct Case {
    std::string_view path;
    std::optional<std::string_view> home;
    std::optional<std::string_view> label;
  };
  // A named empty optional keeps the table rows short.
  const std::optional<std::string_view> none;
  const std::string_view home = "/Users/a";
  const Case cases[] = {
      {"/Users/a/Library/Mobile Documents/com~apple~CloudDocs/out", home, "iCloud Drive"},
      {"/x/Dropbox/out", none, "Dropbox"},
      {"/x/MyDropboxOld/out", none, "Dropbox"},  // substring, not a component
      {"/x/dropbox/out", none, none},            // case-sensitive
      {"/x/Google Drive/out", none, "Google Drive"},
      {"/x/GoogleDrive/out", none, none},
      {"/x/OneDrive - Corp/out", none, "OneDrive"},
      {"/x/OneDrive/Dropbox/out", none, "Dropbox"},  // first row wins
      {"/x/Drop\xff"
       "box/Dropbox",
       none, "Dropbox"},  // invalid bytes shown as U+FFFD
      // Home folders, component by component.
      {"/Users/a/Documents/export", home, "iCloud Drive"},
      {"/Users/a/Documents", home, "iCloud Drive"},
      {"/Users/a/Desktop", home, "iCloud Drive"},
      {"/Users/a//Desktop/x/", home, "iCloud Drive"},
      {"/Users/a/DocumentsOld", home, none},
      {"/Users/a/Downloads/x", home, none},
      {"/Users/b/Documents/x", home, none},
      {"/Users/a/Documents/x", "/Users/a/", "iCloud Drive"},
      {"/Users/a/Documents/x", none, none},  // no HOME: only the table rows
      // Compared once "." is dropped and ".." applied.
      {"/Users/a/./Documents/x", home, "iCloud Drive"},
      {"/Users/a/Documents/./x", home, "iCloud Drive"},
      {"/Users/a/b/../Documents/x", home, "iCloud Drive"},
      {"/Users/./a/Desktop/..//Desktop", home, "iCloud Drive"},
      {"/Users/a/Documents/x", "/Users/b/../a/.", "iCloud Drive"},
      {"/Users/a/Documents/../x", home, none},
      {"/x/Dropbox/../out", none, none},
      {"/x/Drop/./box/out", none, none},
      {"/x/Google Drive/./out", none, "Google Drive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(detect_cloud_root_with_home(c.path, c.home), c.label);
  }
}

// Folders that exist are compared where they resolve to, on both sides:
// links are followed, and ".." after a link goes up from its target.
TEST(DetectCloudRoot, ResolvesExistingFolders) {
  namespace fs = std::filesystem;
  // mkdtemp rewrites the XXXXXX in place, so it needs the writable buffer of a std::string. The
  // result is the unique folder name.
  std::string tmpl = fs::temp_directory_path() / "ulno-dest-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path t = tmpl;
  fs::create_directories(t / "home" / "Documents");
  fs::create_directories(t / "Dropbox");
  fs::create_directories(t / "plain");
  // docs points to home/Documents, homelink to home, and away to Dropbox. Dropbox-link has the
  // label in its name but points at plain, so resolution must drop the label.
  fs::create_directory_symlink(t / "home" / "Documents", t / "docs");
  fs::create_directory_symlink(t / "home", t / "homelink");
  fs::create_directory_symlink(t / "Dropbox", t / "away");
  fs::create_directory_symlink(t / "plain", t / "Dropbox-link");

  struct Case {
    fs::path path;
    fs::path home;
    std::optional<std::string_view> label;
  };
  // docs/.. goes up from the link's target to home, which makes home/Desktop. home/Downloads does
  // not exist, and home/Downloads/../out is home/out, which matches nothing.
  const Case cases[] = {
      {t / "docs" / "x", t / "home", "iCloud Drive"},
      {t / "docs" / ".." / "Desktop" / "x", t / "home", "iCloud Drive"},
      {t / "home" / "Desktop" / "x", t / "homelink", "iCloud Drive"},
      {t / "homelink" / "Documents", t / "home", "iCloud Drive"},
      {t / "away" / "out", t / "home", "Dropbox"},
      {t / "Dropbox-link" / "out", t / "home", std::nullopt},  // lands in plain/
      {t / "home" / "Downloads" / ".." / "out", t / "home", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(detect_cloud_root_with_home(c.path.string(), c.home.string()), c.label);
  }
  // Removes the links and folders made above.
  fs::remove_all(t);
}

// detect_cloud_root takes home from HOME. Without HOME the Desktop rule no longer applies, but
// table rows such as Dropbox still do. The saved HOME is put back at the end.
TEST(DetectCloudRoot, ReadsHomeFromTheEnvironment) {
  const auto saved = ulno::platform::env("HOME");
  ASSERT_EQ(::setenv("HOME", "/home/t", 1), 0);
  EXPECT_EQ(detect_cloud_root("/home/t/Desktop/out"),
            std::optional<std::string_view>("iCloud Drive"));
  EXPECT_EQ(detect_cloud_root("/home/t/out"), std::nullopt);
  ASSERT_EQ(::unsetenv("HOME"), 0);
  EXPECT_EQ(detect_cloud_root("/home/t/Desktop/out"), std::nullopt);
  EXPECT_EQ(detect_cloud_root("/home/t/Dropbox"), std::optional<std::string_view>("Dropbox"));
  if (saved) ::setenv("HOME", saved->c_str(), 1);
}

// A valid prefix cut short is one replacement. In the overlong, surrogate and above-U+10FFFF rows
// each byte gets its own replacement. NUL is kept as a character.
TEST(DisplayText, ReplacesEachMaximalIllFormedSubsequence) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"plain/\u00e9\u65e5\U0001F600", "plain/\u00e9\u65e5\U0001F600"},
      {"a\xff"
       "b",
       "a\uFFFD"
       "b"},
      {"\xe2\x82", "\uFFFD"},  // cut short: one replacement
      {"\xe2\x82"
       "x",
       "\uFFFD"
       "x"},
      {"\xc0\xaf", "\uFFFD\uFFFD"},                      // overlong lead
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},            // surrogate
      {"\xf4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xf0\x9f\x98", "\uFFFD"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(display_text(c.in), c.out);
  }
}

// The path in the closing message gets the same U+FFFD replacement as display_text.
TEST(ClosingLine, ShowsThePathAsText) {
  EXPECT_EQ(closing_line("/tmp/out"), "Exported plaintext to: /tmp/out");
  EXPECT_EQ(closing_line("/tmp/o\xffut"), "Exported plaintext to: /tmp/o\uFFFDut");
}

// The folders made go innermost first while empty; one that gained an
// entry stays with those above it; kept folders all stay.
TEST(MadeFolders, RemovesWhatTheRunMadeWhileEmpty) {
  namespace fs = std::filesystem;
  std::string tmpl = fs::temp_directory_path() / "ulno-made-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path t = tmpl;
  // made.record() is handed to create_dir_all so each folder it creates is noted. Folders are
  // created with mode 0700.
  const auto make = [&](const fs::path& dest, MadeFolders& made) {
    ASSERT_TRUE(ulno::platform::create_dir_all(dest.string(), 0700, made.record()));
  };
  {
    // The recorder goes out of scope at the closing brace, and the empty c, b and a are removed
    // innermost first, leaving t empty.
    MadeFolders made;
    make(t / "a" / "b" / "c", made);
  }
  EXPECT_TRUE(fs::is_empty(t));
  {
    // note.md keeps b, and therefore a above it. Only c, still empty, is removed.
    MadeFolders made;
    make(t / "a" / "b" / "c", made);
    std::ofstream(t / "a" / "b" / "note.md") << "x";
  }
  EXPECT_FALSE(fs::exists(t / "a" / "b" / "c"));
  EXPECT_TRUE(fs::exists(t / "a" / "b" / "note.md"));
  {
    // a and b already exist, so only d and e are recorded. keep() then leaves both in place.
    MadeFolders made;
    make(t / "a" / "b" / "d" / "e", made);
    made.keep();
  }
  EXPECT_TRUE(fs::is_directory(t / "a" / "b" / "d" / "e"));
  fs::remove_all(t);
}

}  // namespace decrypt_destination_test
}  // namespace ulno_decrypt::destination
