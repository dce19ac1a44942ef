// Exported names: safe path components, collision keys, numbered suffixes,
// and embeds rewritten to exported attachment names.
#include "format/export_naming.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/concat.hpp"
#include "platform/cancel.hpp"

namespace ulno_format::export_naming {
namespace format_export_naming_test {

using namespace std::string_view_literals;
using ulno::base::concat;

TEST(SanitizeExportComponent, MakesSafeComponents) {
  const struct {
    std::string_view text;
    std::string_view want;
  } cases[] = {
      {"Plan"sv, "Plan"sv},
      {"a/b"sv, "a_b"sv},
      {"Q: what?"sv, "Q_ what_"sv},
      {"\"*<>[\\]|x"sv, "________x"sv},
      {"a\tb"sv, "a_b"sv},
      {"a\xC2\x85"
       "b"sv,
       "a_b"sv},                                 // U+0085 inside
      {"\t\xC2\x85Plan\xC2\x85\t"sv, "Plan"sv},  // ... and at the ends
      {"a\0b\x1F\x7F"
       "c\xC2\x9F"
       "d\xC2\xA0"
       "e"sv,
       "a_b__c_d\xC2\xA0"
       "e"sv},
      {"Caf\xC3\xA9 \xE2\x80\xA8 x"sv, "Caf\xC3\xA9 \xE2\x80\xA8 x"sv},  // other characters stay
      {"  report.  "sv, "report"sv},
      {"report. . ."sv, "report"sv},
      {"a.b.md"sv, "a.b.md"sv},
      {"...", "Untitled"sv},
      {""sv, "Untitled"sv},
      {" \xE3\x80\x80 "sv, "Untitled"sv},
      {"con"sv, "_con"sv},
      {"Con.txt"sv, "_Con.txt"sv},
      {"com1.md"sv, "_com1.md"sv},
      {"LPT9"sv, "_LPT9"sv},
      {"aux.tar.gz"sv, "_aux.tar.gz"sv},
      {"nul."sv, "_nul"sv},
      {"prn "sv, "_prn"sv},
      {"COM0"sv, "COM0"sv},
      {"console"sv, "console"sv},
      {"con_"sv, "con_"sv},
      {"x.con"sv, "x.con"sv},
      {"com\xC2\xB9"sv, "com\xC2\xB9"sv},  // superscript one is no digit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sanitize_export_component(c.text, "Untitled"), c.want)
        << testing::PrintToString(c.text);
  }
  // The fallback is returned as given.
  EXPECT_EQ(sanitize_export_component(". .", "c/o?n"), "c/o?n");
}

TEST(ExportDedupKey, ComposesAndLowersAsciiOnly) {
  const struct {
    std::string_view a, b;
    bool same;
  } cases[] = {
      {"Caf\xC3\xA9.md"sv, "Cafe\xCC\x81.md"sv, true},  // precomposed vs decomposed
      {"PLAN.md"sv, "plan.md"sv, true},
      {"\xC3\x89"
       "a"sv,
       "\xC3\xA9"
       "a"sv,
       false},  // only ASCII letters fold
      {"Plan (1).md"sv, "plan (1).md"sv, true},
      {"plan.md"sv, "plan.md "sv, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(export_dedup_key(c.a) == export_dedup_key(c.b), c.same)
        << testing::PrintToString(c.a) << " vs " << testing::PrintToString(c.b);
  }
  EXPECT_EQ(export_dedup_key("Cafe\xCC\x81 PLAN"), "caf\xC3\xA9 plan");
}

TEST(SuffixedFilename, InsertsBeforeTheLastDot) {
  const struct {
    std::string_view name;
    std::uint32_t n;
    std::string_view want;
  } cases[] = {
      {"notes.tar.md"sv, 2, "notes.tar (2).md"sv},
      {"Plan.md"sv, 1, "Plan (1).md"sv},
      {".md"sv, 1, ".md (1)"sv},
      {"README"sv, 1, "README (1)"sv},
      {"a."sv, 3, "a (3)."sv},
      {""sv, 7, " (7)"sv},
      {"x.md"sv, 4294967295u, "x (4294967295).md"sv},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(suffixed_filename(c.name, c.n), c.want) << c.name << " " << c.n;
  }
}

std::string repeat(std::string_view piece, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += piece;
  return out;
}

// Names within the limit (255 bytes, or a file system's own) are
// suffixed_filename's; longer ones lose the end of their stem, never part of
// a character or of a grapheme cluster.
TEST(FittedFilename, CutsTheStemSoThatTheWholeFits) {
  const std::string han = "\xE6\xBC\xA2";   // U+6F22, three bytes
  const std::string e_acute = "e\xCC\x81";  // e and U+0301: one cluster, three bytes
  const std::string ring = "\xCC\x8A";      // U+030A, two bytes
  const std::string zhe = "\xD0\x96";       // U+0416, two bytes
  const struct {
    std::string name;
    std::uint32_t n;
    std::string want;
    std::size_t limit = 255;
  } cases[] = {
      {"Plan.md", 0, "Plan.md"},
      {"Plan.md", 3, "Plan (3).md"},
      {".md", 1, ".md (1)"},
      {std::string(251, 'a') + ".md", 0, std::string(251, 'a') + ".md"},  // 254 bytes
      {std::string(252, 'a') + ".md", 0, std::string(252, 'a') + ".md"},  // 255 bytes
      {std::string(253, 'a') + ".md", 0, std::string(252, 'a') + ".md"},
      {std::string(252, 'a') + ".md", 1, std::string(248, 'a') + " (1).md"},
      {std::string(252, 'a') + ".md", 9999, std::string(245, 'a') + " (9999).md"},
      {repeat(han, 88) + ".md", 0, repeat(han, 84) + ".md"},
      {repeat(han, 88) + ".md", 1, repeat(han, 82) + " (1).md"},
      {std::string(300, 'f'), 0, std::string(255, 'f')},  // a folder: no extension
      {std::string(300, 'f'), 12, std::string(250, 'f') + " (12)"},
      {repeat("\xC3\xA9", 150), 0, repeat("\xC3\xA9", 127)},  // 254: no half character
      // 252 bytes of room: 'x' and 83 clusters (250 bytes); the next 'e'
      // alone would fit but would leave its accent behind.
      {concat("x", repeat(e_acute, 100), ".md"), 0, concat("x", repeat(e_acute, 83), ".md")},
      // One cluster longer than the room is cut between code points.
      {concat("a", repeat(ring, 200), ".md"), 0, concat("a", repeat(ring, 125), ".md")},
      // A cut that ends in '.' or ' ' loses them.
      {std::string(250, 'a') + " . b.md", 0, std::string(250, 'a') + ".md"},
      {concat("v1.", std::string(300, 'b')), 0, concat("v1.", std::string(252, 'b'))},
      // An extension that leaves no room for the stem is cut with the rest.
      {concat("x.", std::string(300, 'e')), 0, concat("x.", std::string(253, 'e'))},
      {"x." + std::string(300, 'e'), 2, "x." + std::string(249, 'e') + " (2)"},
      // A file system's own, shorter limit: eCryptfs (143), fuse-overlayfs
      // (251), the least taken (64).
      {"Plan.md", 2, "Plan (2).md", 143},
      {std::string(140, 'a') + ".md", 0, std::string(140, 'a') + ".md", 143},  // 143 bytes
      {repeat(zhe, 75) + ".md", 0, repeat(zhe, 70) + ".md", 143},
      {repeat(zhe, 75) + ".md", 1, repeat(zhe, 68) + " (1).md", 143},
      {repeat(zhe, 75) + ".md", 9999, repeat(zhe, 66) + " (9999).md", 143},  // 142 bytes
      {repeat(zhe, 75) + ".md", 0, repeat(zhe, 75) + ".md", 251},
      {std::string(300, 'f'), 0, std::string(251, 'f'), 251},
      {std::string(300, 'f'), 0, std::string(64, 'f'), 64},
      {repeat(zhe, 75), 0, repeat(zhe, 71), 143},  // 142: no half character
      // 140 bytes of room: 'x' and 46 clusters, not a lone 'e' of the next.
      {concat("x", repeat(e_acute, 60), ".md"), 0, concat("x", repeat(e_acute, 46), ".md"), 143},
      {std::string(138, 'a') + " . b.md", 0, std::string(138, 'a') + ".md", 143},
      // An extension kept within 255 bytes leaves no room for the stem at 143.
      {"x." + std::string(150, 'e'), 0, "x." + std::string(141, 'e'), 143},
      {"x." + std::string(150, 'e'), 2, "x." + std::string(137, 'e') + " (2)", 143},
  };
  for (const auto& c : cases) {
    const std::string got = fitted_filename(c.name, c.n, c.limit);
    EXPECT_EQ(got, c.want) << c.name.size() << "-byte name, n = " << c.n << ", limit " << c.limit;
    EXPECT_LE(got.size(), c.limit);
  }
}

const std::string kId(64, 'c');
const std::string kOther(64, 'd');

std::string embed(std::string_view id, std::string_view label) {
  std::string s = "![[att:";
  s.append(id);
  if (!label.empty()) s.append("|").append(label);
  return s.append("]]");
}

using Names = std::map<std::string, std::string, std::less<>>;

// A sink that keeps what it is given, refusing the piece after `room` when
// set.
class StringSink final : public TextSink {
 public:
  std::string text;
  std::optional<std::size_t> room;
  bool put(std::string_view bytes) override {
    if (room && *room == 0) return false;
    if (room) --*room;
    text.append(bytes);
    return true;
  }
};

// The text with the embeds `names` names rewritten.
std::string rewrite(const std::string& text, const Names& names) {
  StringSink out;
  const auto done = rewrite_embeds(
      text,
      [&names](std::string_view id) -> EmbedName {
        const auto found = names.find(id);
        if (found == names.end()) return std::nullopt;
        return std::string_view(found->second);
      },
      out);
  EXPECT_TRUE(done) << export_error::kind_name(done.error());
  return out.text;
}

TEST(RewriteEmbeds, ReducesLabels) {
  const Names names = {{kId, "photo.png"}};
  const struct {
    std::string_view label;
    std::string_view want;  // rewritten label
  } cases[] = {
      {""sv, ""sv},
      {"photo.png"sv, ""sv},
      {"w=300"sv, ""sv},  // the first segment is the display name
      {"photo.png|w=300|h=200|alt=A cat"sv, "|300x200|alt=A cat"sv},
      {"photo.png|h=100|w=200"sv, "|200x100"sv},
      {"photo.png|h=200|align=left"sv, "|h=200|align=left"sv},
      {"photo.png|a=1|h=200|b=2"sv, "|a=1|h=200|b=2"sv},  // a lone height keeps its place
      {"photo.png|align=left|w=300"sv, "|300|align=left"sv},
      {"photo.png|w=0300|w=9000|w=120"sv, "|120|w=0300|w=9000"sv},
      {"photo.png|w=8192|h=8193"sv, "|8192|h=8193"sv},
      {"photo.png|h=100|h=200"sv, "|h=100|h=200"sv},
      {"photo.png|W=300|H=2|w=|w=3px"sv, "|W=300|H=2|w=|w=3px"sv},
      {"photo.png|caption|=x|\xC3\xA9=1|1a=2|a b=2|a-b_9=x=y"sv, "|a-b_9=x=y"sv},
      {"x|alt=a|b|c"sv, "|alt=a|b|c"sv},
      {"x|w=300|alt=|w=5"sv, "|300|alt=|w=5"sv},
      {"x|alt=a\nb"sv, ""sv},  // a line break drops the whole label
      {"x|w=300|alt=a\r"sv, ""sv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.label));
    const std::string text = "a " + embed(kId, c.label) + " b";
    EXPECT_EQ(rewrite(text, names), "a ![[photo.png" + std::string(c.want) + "]] b");
  }
}

TEST(RewriteEmbeds, RewritesOnlyMappedSpans) {
  const Names names = {{kId, "photo.png"}, {kOther, "doc (1).pdf"}};
  const std::string unmapped = embed(std::string(64, 'e'), "x|w=1");
  const std::string not_embed = "![[att:" + std::string(64, 'C') + "]]";
  const std::string text = "See " + embed(kId, "") + " here\n" + unmapped + not_embed +
                           embed(kOther, "d|w=10|junk") + embed(kId, "p") + "\nend";
  EXPECT_EQ(rewrite(text, names), "See ![[photo.png]] here\n" + unmapped + not_embed +
                                      "![[doc (1).pdf|10]]![[photo.png]]\nend");
  EXPECT_EQ(rewrite("no embeds", names), "no embeds");
  EXPECT_EQ(rewrite("", names), "");
}

// The names are asked for in text order, once per embed; the rewriting
// stops at the first error of the namer, of the sink, or of a raised
// cancel flag, and says which.
TEST(RewriteEmbeds, AsksInOrderAndStopsAtTheFirstFailure) {
  using export_error::VaultExportError;
  const std::string text =
      "a " + embed(kId, "") + " b " + embed(kOther, "x|w=1") + " c " + embed(kId, "y") + " d";
  std::vector<std::string> asked;
  const auto name_of = [&asked](std::string_view id) -> EmbedName {
    asked.emplace_back(id);
    return "n"sv;
  };
  StringSink all;
  ASSERT_TRUE(rewrite_embeds(text, name_of, all));
  EXPECT_EQ(all.text, "a ![[n]] b ![[n|1]] c ![[n]] d");
  EXPECT_EQ(asked, (std::vector<std::string>{kId, kOther, kId}));

  const auto missing = [](std::string_view id) -> EmbedName {
    if (id == kOther) return std::unexpected(VaultExportError::Kind::AttachmentMissing);
    return "n"sv;
  };
  StringSink part;
  EXPECT_EQ(rewrite_embeds(text, missing, part).error(), VaultExportError::Kind::AttachmentMissing);
  EXPECT_EQ(part.text, "a ![[n]]");

  StringSink refusing;
  refusing.room = 2;
  EXPECT_EQ(rewrite_embeds(text, name_of, refusing).error(),
            VaultExportError::io(export_error::IoFailureKind::Other));
  EXPECT_EQ(refusing.text, "a ![[");

  ulno::platform::request_cancel();
  StringSink cancelled;
  const auto stopped = rewrite_embeds(text, name_of, cancelled);
  ulno::platform::withdraw_cancel_request();
  EXPECT_EQ(stopped.error(), VaultExportError::Kind::Cancelled);
}

// A name part of any length gives the names the whole sanitised text
// gives: cut to the file-name limit with every numbered suffix, alone and
// with ".md" after it.
TEST(SanitizedNamePart, CutsAsTheWholeSanitisedTextCuts) {
  const auto rep = [](std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out.append(piece);
    return out;
  };
  const std::string long_run = rep("x", 3000);
  const std::string texts[] = {
      "Plan",
      long_run,
      rep("\xE6\xBC\xA2", 1500),                            // three-byte characters
      rep("\xC2\x85", 2000) + "a" + rep("\xC2\x85", 2000),  // C1 controls become '_'
      "a" + rep(".", 5000),                                 // only its first letter is left
      "a" + rep(". ", 3000) + "b",
      rep(".", 5000),                              // nothing is left: the fallback
      rep(" ", 3000) + "  \xE3\x80\x80",           // white space only
      "\xE3\x80\x80" + long_run + "\xE3\x80\x80",  // trimmed at both ends
      long_run + ".txt",                           // a short extension is kept
      long_run + ".txt.",
      long_run + "." + rep("e", 250),  // an extension too long to keep
      long_run + "." + rep("e", 300),
      "x." + long_run,
      rep("y", 1000) + "." + long_run,
      long_run + "\xE3\x80\x80" + rep(".", 10),
      "CON." + long_run,  // a device name's stem
      "con" + long_run,
      "a" + rep("\xCC\x81", 2000) + ".md",  // one grapheme cluster
      rep("a/b:c|", 800) + ".x",
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    const std::string whole = sanitize_export_component(text, "Untitled");
    const std::string part = sanitized_name_part(text, "Untitled");
    EXPECT_LE(part.size(), 1400u);
    if (text.size() <= kWholeBytes) {
      EXPECT_EQ(part, whole);
    }
    for (const std::uint32_t n : {0u, 1u, 12u, 9999u}) {
      EXPECT_EQ(fitted_filename(part, n), fitted_filename(whole, n)) << n;
      EXPECT_EQ(fitted_filename(part + ".md", n), fitted_filename(whole + ".md", n)) << n;
    }
  }
}

}  // namespace format_export_naming_test
}  // namespace ulno_format::export_naming
