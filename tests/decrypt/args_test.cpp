// The command line: usage text, flags, positional arguments and the quoted
// form of an unknown option.
#include "decrypt/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ulno_decrypt::args {
namespace decrypt_args_test {

// Splits on '\n' and keeps empty pieces, so text with k newlines gives k+1 pieces. With no
// trailing newline, 27 lines means exactly 26 newlines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = text.find('\n', start);
    out.push_back(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (nl == std::string_view::npos) return out;
    start = nl + 1;
  }
}

TEST(ArgsUsage, IsTheFixedTextOf27Lines) {
  EXPECT_EQ(kUsage.size(), 1370u);
  EXPECT_FALSE(kUsage.ends_with('\n'));
  const auto lines = lines_of(kUsage);
  ASSERT_EQ(lines.size(), 27u);
  EXPECT_EQ(lines[0],
            "ulno-decrypt: export a Ulno vault to plain markdown without the app installed");
  EXPECT_EQ(lines[3],
            "    ulno-decrypt [--recovery] [--history] [--yes] <vault-or-backup> <out-dir>");
  EXPECT_EQ(lines[14], "                        known cloud-synced folder (iCloud, Dropbox, ...)");
  EXPECT_EQ(lines[20],
            "credential inherits the pipe's own exposure: `echo SECRET |` puts the secret");
  EXPECT_EQ(lines[26], "app installed; it does not claim to work without us.");
  for (std::size_t i : {1u, 4u, 8u, 15u, 23u}) EXPECT_EQ(lines[i], "") << i;
}

// A row is either a success, described by the flag and path fields, or a failure, described by a
// non-empty error. The designated initializers in the table must follow this declaration order.
struct Case {
  std::vector<std::string> argv{};
  // Either the parsed result...
  bool help = false, recovery = false, history = false, yes = false;
  std::string input{}, out_dir{};
  // ...or the usage message.
  std::string error{};
};

// Wrong positional counts produce the two_args prefix followed by the count that was given.
TEST(ArgsParse, Table) {
  const std::string two_args = "expected <vault-or-backup> and <out-dir>, got ";
  // Flags may come in any order and repeat. A single-dash argument other than -h counts as
  // positional, so "-v vault out" is three arguments. "--" and "--yes=1" are rejected as unknown.
  const std::vector<Case> cases = {
      {.argv = {"v", "o"}, .input = "v", .out_dir = "o"},
      {.argv = {"--yes", "v", "--recovery", "o", "--history", "--yes"},
       .recovery = true,
       .history = true,
       .yes = true,
       .input = "v",
       .out_dir = "o"},
      // Lone dash and the empty argument are positional.
      {.argv = {"-", ""}, .input = "-", .out_dir = ""},
      {.argv = {}, .error = two_args + "0 argument(s)"},
      {.argv = {"a", "b", "c"}, .error = two_args + "3 argument(s)"},
      {.argv = {"-v", "vault", "out"}, .error = two_args + "3 argument(s)"},
      {.argv = {"--recovery", "vault"}, .error = two_args + "1 argument(s)"},
      // Help wins over any positional count and clears input and out_dir.
      {.argv = {"a", "b", "c", "--help"}, .help = true},
      {.argv = {"-h"}, .help = true},
      {.argv = {"v", "o", "-h", "--yes"}, .help = true, .yes = true},
      // Unknown options stop parsing, also after --help.
      {.argv = {"--bogus", "v", "o"}, .error = "unknown option \"--bogus\""},
      {.argv = {"--help", "--bogus"}, .error = "unknown option \"--bogus\""},
      {.argv = {"v", "o", "--"}, .error = "unknown option \"--\""},
      {.argv = {"--yes=1", "v", "o"}, .error = "unknown option \"--yes=1\""},
      {.argv = {"--x", "--y"}, .error = "unknown option \"--x\""},
      {.argv = {"-", "--recoveryy"}, .error = "unknown option \"--recoveryy\""},
  };
  // Each argument is bracketed in the trace so empty arguments stay visible.
  for (const Case& c : cases) {
    std::string trace;
    for (const auto& a : c.argv) trace += "[" + a + "]";
    SCOPED_TRACE(trace);
    const auto r = parse(c.argv);
    // Failure rows check only the message. Success rows then check every field, so a stray flag
    // also fails the test.
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->help, c.help);
    EXPECT_EQ(r->recovery, c.recovery);
    EXPECT_EQ(r->history, c.history);
    EXPECT_EQ(r->yes, c.yes);
    EXPECT_EQ(r->input, c.input);
    EXPECT_EQ(r->out_dir, c.out_dir);
  }
}

// Positional arguments keep bytes that are not UTF-8 exactly as given.
TEST(ArgsParse, KeepsNonUtf8PositionalBytes) {
  const std::vector<std::string> argv = {"v\xff", "o\xc3"};
  const auto r = parse(argv);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->input, "v\xff");
  EXPECT_EQ(r->out_dir, "o\xc3");
}

// Escapes as in quote_debug, but each bad UTF-8 run becomes U+FFFD. A truncated multi-byte
// sequence gives a single replacement, while C1 controls are still escaped and other non-ASCII
// text is kept.
TEST(ArgsQuoted, EscapesQuotesBackslashesAndControls) {
  struct Q {
    std::string_view in, out;
  };
  const Q cases[] = {
      {"--bogus", R"("--bogus")"},
      {R"(--a"b\c)", R"("--a\"b\\c")"},
      {"--a\tb\rc\nd", R"("--a\tb\rc\nd")"},
      {std::string_view("--\0x", 4), R"("--\0x")"},
      {"--\x1b[1m\x7f", R"("--\u{1b}[1m\u{7f}")"},
      {"--\u0085\u00e9\u65e5", "\"--\\u{85}\u00e9\u65e5\""},
      // Bytes that are not UTF-8 are shown as U+FFFD.
      {"--\xff\xfe", "\"--\uFFFD\uFFFD\""},
      {"--a\xe2\x82", "\"--a\uFFFD\""},
  };
  for (const Q& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(quoted(c.in), c.out);
  }
}

}  // namespace decrypt_args_test
}  // namespace ulno_decrypt::args
