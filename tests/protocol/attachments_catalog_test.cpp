// The attachments catalog's canonical JSON reader: accepted documents with
// the entries they give, rejected documents, truncation and nesting depth,
// and the empty catalog of read_or_empty.
#include "protocol/attachments_catalog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace ulno_protocol::attachments_catalog {
namespace protocol_attachments_catalog_test {

// Runs the catalog reader over the bytes of a string view, so each case can be written as text and
// still get back either a Catalog or the SingletonBlobError the reader reports.
std::expected<Catalog, SingletonBlobError> decode(std::string_view text) {
  return canonical_json_decode(ulno::base::as_bytes(text));
}

// A catalog with the single entry "ab" made of the given fields.
std::string one_entry(std::string_view fields) {
  // Wraps the fields as the only entry, under id "ab", with no blanks added. For example,
  // one_entry(R"("size":3)") gives {"ab":{"size":3}}. The rejected cases show that the reader
  // refuses blanks anywhere.
  return std::string(R"({"ab":{)") + std::string(fields) + "}}";
}

// The four fields whose absence each gets a document rejected (see the "missing ..." cases), with
// keys in byte order. The values match required_meta(). Many cases append ,"x":... after it to add
// one more field.
constexpr std::string_view kRequired =
    R"("content_type":"image/png","created_at":7,"filename":"a.png","size":3)";

// The AttachmentMeta that kRequired decodes to. updated_at, deleted_at and version stay at the
// struct's defaults, so those defaults must equal what the reader leaves for an absent field.
AttachmentMeta required_meta() {
  AttachmentMeta m;
  m.content_type = "image/png";
  m.filename = "a.png";
  m.size = 3;
  m.created_at = 7;
  return m;
}

// Nested arrays ('[') or objects ('{') of the given depth, as a skipped value.
std::string nested(std::size_t depth, char open) {
  // Depth counts the containers around the final 0. nested(2, '[') gives [[0]], and nested(2, '{')
  // gives {"k":{"k":0}}. A depth of 64 is accepted and 65 is rejected.
  std::string s;
  for (std::size_t i = 0; i < depth; ++i) s += open == '[' ? "[" : R"({"k":)";
  s += "0";
  s.append(depth, open == '[' ? ']' : '}');
  return s;
}

// One accepting case: name is shown through SCOPED_TRACE, text is the exact input, and want is the
// catalog it must decode to.
struct Accepted {
  std::string name;
  std::string text;
  Catalog want;
};

std::vector<Accepted> accepted_cases() {
  std::vector<Accepted> cases;
  // Copies required_meta(), lets the lambda change some fields, and files the result under "ab".
  // Each case then states only how it differs from plain.
  auto with = [](auto change) {
    AttachmentMeta m = required_meta();
    change(m);
    return Catalog{{"ab", m}};
  };
  const Catalog plain{{"ab", required_meta()}};
  // "{}" is the only document here with no entries, and it decodes to a default-constructed
  // Catalog.
  cases.push_back({"empty", "{}", {}});
  cases.push_back({"required fields only, version 0", one_entry(kRequired), plain});
  cases.push_back({"every field",
                   one_entry(R"("content_type":"a/b","created_at":1,"deleted_at":4,)"
                             R"("filename":"f","size":0,"updated_at":2,"version":3)"),
                   Catalog{{"ab", AttachmentMeta{.content_type = "a/b",
                                                 .filename = "f",
                                                 .size = 0,
                                                 .created_at = 1,
                                                 .updated_at = 2,
                                                 .deleted_at = 4,
                                                 .version = 3}}}});
  // The reader accepts keys in any order, even though kRequired lists them sorted.
  cases.push_back({"fields in any order",
                   one_entry(R"("size":3,"filename":"a.png","created_at":7,)"
                             R"("content_type":"image/png")"),
                   plain});
  // A repeated field inside an entry keeps its last value. A repeated attachment id, by contrast,
  // is rejected in the next test.
  cases.push_back({"field given twice keeps the last",
                   one_entry(std::string(kRequired) + R"(,"size":9,"filename":"b")"),
                   with([](AttachmentMeta& m) {
                     m.size = 9;
                     m.filename = "b";
                   })});
  // 18446744073709551615 is 2^64 - 1, the largest value a uint64 holds. The rejected list has the
  // next number up, which must fail.
  cases.push_back({"largest 64-bit size",
                   one_entry(R"("content_type":"image/png","created_at":7,"filename":"a.png",)"
                             R"("size":18446744073709551615)"),
                   with([](AttachmentMeta& m) { m.size = 18446744073709551615u; })});
  for (std::string_view skipped :
       {R"([])", R"({})", R"([{"a":1},{}])", R"("s")", "true", "false", "null", "0", "123",
        R"({"a":[1,"x",{"b":null}],"c":{}})", R"("\ud7ff\ue000")"}) {
    cases.push_back({"unknown field holding " + std::string(skipped),
                     one_entry(std::string(kRequired) + R"(,"x":)" + std::string(skipped)), plain});
  }
  // 64 is the deepest nesting the skipper accepts. The same values at depth 65 are rejected in the
  // next test.
  cases.push_back({"skipped value nested 64 deep in arrays",
                   one_entry(std::string(kRequired) + R"(,"x":)" + nested(64, '[')), plain});
  cases.push_back({"skipped value nested 64 deep in objects",
                   one_entry(std::string(kRequired) + R"(,"x":)" + nested(64, '{')), plain});
  // The eight short escapes each become one byte. \/ becomes a plain '/'.
  cases.push_back({"escapes",
                   one_entry(R"("content_type":"image/png","created_at":7,)"
                             R"("filename":"\"\\\/\b\f\n\r\t","size":3)"),
                   with([](AttachmentMeta& m) { m.filename = "\"\\/\b\f\n\r\t"; })});
  cases.push_back(
      {"\\u escape to UTF-8, either case",
       one_entry(R"("content_type":"image/png","created_at":7,)"
                 R"("filename":"caf\u00e9\u00C9\u20ac","size":3)"),
       with([](AttachmentMeta& m) { m.filename = "caf\xC3\xA9\xC3\x89\xE2\x82\xAC"; })});
  // The expected string is built with an explicit length of 3, because a plain literal would stop
  // at the NUL byte.
  cases.push_back({"\\u0000 is an ordinary character",
                   one_entry(R"("content_type":"image/png","created_at":7,)"
                             R"("filename":"a\u0000b","size":3)"),
                   with([](AttachmentMeta& m) { m.filename = std::string("a\0b", 3); })});
  // Raw bytes below 0x20, such as \x01 and tab, are kept although strict JSON forbids them
  // unescaped. A valid multi-byte UTF-8 sequence is copied byte for byte.
  cases.push_back({"raw control and non-ASCII bytes copied unchanged",
                   one_entry("\"content_type\":\"image/png\",\"created_at\":7,"
                             "\"filename\":\"\x01\t\xC3\xA9\",\"size\":3"),
                   with([](AttachmentMeta& m) { m.filename = "\x01\t\xC3\xA9"; })});
  cases.push_back({"field names compare after unescaping",
                   one_entry(R"("content\u005ftype":"image/png","created_at":7,)"
                             R"("filename":"a.png","size":3)"),
                   plain});
  // Ids given as "b" then "a" are accepted, so ids need no byte order, and the result matches a
  // catalog built in the other order.
  cases.push_back({"two entries",
                   std::string(R"({"b":{)") + std::string(kRequired) + R"(},"a":{)" +
                       std::string(kRequired) + "}}",
                   Catalog{{"a", required_meta()}, {"b", required_meta()}}});
  return cases;
}

TEST(AttachmentsCatalogJson, AcceptsCanonicalDocuments) {
  // ASSERT_TRUE ends the whole test at the first document that fails to decode, so later cases are
  // not reported until that one passes.
  for (const auto& c : accepted_cases()) {
    SCOPED_TRACE(c.name);
    const auto got = decode(c.text);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

// Every grammar violation, whatever its kind, must yield SingletonBlobError::Json.
TEST(AttachmentsCatalogJson, RejectsEverythingOutsideTheGrammar) {
  const std::string req(kRequired);
  // Groups: blanks, trailing bytes and trailing commas; each required field left out; duplicate
  // ids; non-canonical or overflowing sizes; wrong types for known fields, where null is refused
  // for updated_at although a skipped null is fine; bad escapes and bad UTF-8; and the same
  // grammar rules inside skipped values. "UTF-8 sequence cut by an escape" puts a lead byte before
  // an escape, so a lead byte must be followed by raw continuation bytes.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"empty input", ""},
      {"blank between braces", "{ }"},
      {"trailing line feed", "{}\n"},
      {"leading blank", " {}"},
      {"byte after the catalog", one_entry(kRequired) + "x"},
      {"not an object", "[]"},
      {"empty entry object", R"({"ab":{}})"},
      {"entry is not an object", R"({"ab":1})"},
      {"blank after colon", R"({"ab": {)" + req + "}}"},
      {"trailing comma in entry", one_entry(req + ",")},
      {"trailing comma in catalog", R"({"ab":{)" + req + "},}"},
      {"unquoted id", R"({ab:{)" + req + "}}"},
      {"missing content_type", one_entry(R"("created_at":7,"filename":"a.png","size":3)")},
      {"missing created_at",
       one_entry(R"("content_type":"image/png","filename":"a.png","size":3)")},
      {"missing filename", one_entry(R"("content_type":"image/png","created_at":7,"size":3)")},
      {"missing size",
       one_entry(R"("content_type":"image/png","created_at":7,"filename":"a.png")")},
      {"duplicate attachment id", R"({"ab":{)" + req + R"(},"ab":{)" + req + "}}"},
      {"size with leading zero", one_entry(req + R"(,"size":03)")},
      {"size with minus sign", one_entry(req + R"(,"size":-3)")},
      {"size with decimal point", one_entry(req + R"(,"size":3.0)")},
      {"size with exponent", one_entry(req + R"(,"size":3e2)")},
      {"size over 64 bits", one_entry(req + R"(,"size":18446744073709551616)")},
      {"size as a string", one_entry(req + R"(,"size":"3")")},
      {"updated_at null", one_entry(req + R"(,"updated_at":null)")},
      {"filename as a number", one_entry(req + R"(,"filename":1)")},
      {"high surrogate escape", one_entry(req + R"(,"filename":"\ud83d")")},
      {"low surrogate escape", one_entry(req + R"(,"filename":"\uDFFF")")},
      {"unknown escape", one_entry(req + R"(,"filename":"\x41")")},
      {"short \\u escape", one_entry(req + R"(,"filename":"\u00e")")},
      {"non-hex \\u escape", one_entry(req + R"(,"filename":"\u00g9")")},
      {"invalid UTF-8 byte", one_entry(req + ",\"filename\":\"\xFF\"")},
      {"UTF-8 sequence cut by an escape", one_entry(req + ",\"filename\":\"\xC3\\u0041\"")},
      {"invalid UTF-8 in an id", "{\"\xC3\":{" + req + "}}"},
      {"skipped negative number", one_entry(req + R"(,"x":-1)")},
      {"skipped fraction", one_entry(req + R"(,"x":1.5)")},
      {"skipped leading zero", one_entry(req + R"(,"x":007)")},
      {"skipped misspelt literal", one_entry(req + R"(,"x":True)")},
      {"skipped short literal", one_entry(req + R"(,"x":nul)")},
      {"skipped array with blank", one_entry(req + R"(,"x":[1, 2])")},
      {"skipped array trailing comma", one_entry(req + R"(,"x":[1,])")},
      {"skipped object without value", one_entry(req + R"(,"x":{"a"})")},
      {"skipped object with bare key", one_entry(req + R"(,"x":{a:1})")},
      {"skipped mismatched brackets", one_entry(req + R"(,"x":[1})")},
      {"skipped bad escape", one_entry(req + R"(,"x":"\q")")},
      {"skipped value nested 65 deep in arrays", one_entry(req + R"(,"x":)" + nested(65, '['))},
      {"skipped value nested 65 deep in objects", one_entry(req + R"(,"x":)" + nested(65, '{'))},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const auto got = decode(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), SingletonBlobError::Json);
  }
}

// The full document mixes escapes, a nested skipped value, an optional field and two entries.
// Every proper prefix, from 0 bytes up to size - 1, must be refused.
TEST(AttachmentsCatalogJson, EveryTruncationFails) {
  // Each prefix is copied into a buffer of its own size, so that a read past
  // its end is caught by the sanitizers.
  const std::string full = R"({"ab":{"content_type":"a\u00e9\n","created_at":7,"filename":"f",)"
                           R"("size":10,"x":[{"y":true,"z":[null,false,"s"]},0],"version":1},)"
                           R"("cd":{"content_type":"t","created_at":0,"filename":"g","size":1}})";
  // This confirms the full text decodes, so the failing prefixes can only be blamed on truncation.
  ASSERT_TRUE(decode(full).has_value());
  for (std::size_t len = 0; len < full.size(); ++len) {
    const std::vector<std::uint8_t> prefix(full.begin(), full.begin() + len);
    // Calls the reader directly on the vector, so it reads only that vector's own allocation.
    EXPECT_FALSE(canonical_json_decode(prefix).has_value()) << "prefix length " << len;
  }
}

TEST(AttachmentsCatalogJson, VeryDeepNestingIsRejectedWithoutRecursion) {
  const std::string req(kRequired);
  // 100,000 levels would exhaust the stack if each level used a call frame, so rejecting them
  // shows the depth limit is enforced without deep recursion.
  const std::size_t depth = 100'000;
  // The first shape only opens arrays and never closes them. The other two are well-formed closed
  // nests that go far past 64 levels.
  EXPECT_FALSE(decode(one_entry(req + R"(,"x":)" + std::string(depth, '['))).has_value());
  EXPECT_FALSE(decode(one_entry(req + R"(,"x":)" + nested(depth, '['))).has_value());
  EXPECT_FALSE(decode(one_entry(req + R"(,"x":)" + nested(depth, '{'))).has_value());
}

// read_or_empty returns an empty catalog in every case here: no stored blob, a blob too short for
// a header, a blob with another kind's magic, and a header that passes but whose envelope does not
// open.
TEST(AttachmentsCatalogReadOrEmpty, UnreadableBlobsGiveAnEmptyCatalog) {
  const std::array<std::uint8_t, 32> key{};
  const AccountHash account{};
  // 3 bytes, below the 34-byte singleton header.
  const std::vector<std::uint8_t> short_blob{'U', 'L', 'C'};
  // 64 bytes that begin with the prefs magic ULP1, which the catalog reader does not accept.
  std::vector<std::uint8_t> foreign(64, 0);
  std::ranges::copy(std::string_view("ULP1"), foreign.begin());
  // Bytes 0-4 hold magic ULC5 and version 1, and bytes 30-33 hold the big-endian length 32 (only
  // byte 33 is nonzero). Then come 32 zero bytes of envelope, so the header checks pass and
  // opening fails.
  std::vector<std::uint8_t> unopened(34 + 32, 0);  // ULC5 header, envelope of zeros
  std::ranges::copy(std::string_view("ULC5\x01"), unopened.begin());
  unopened[33] = 32;

  // std::nullopt stands for no stored blob at all.
  EXPECT_TRUE(read_or_empty(key, account, std::nullopt).empty());
  EXPECT_TRUE(read_or_empty(key, account, Bytes(short_blob)).empty());
  EXPECT_TRUE(read_or_empty(key, account, Bytes(foreign)).empty());
  EXPECT_TRUE(read_or_empty(key, account, Bytes(unopened)).empty());
}

}  // namespace protocol_attachments_catalog_test
}  // namespace ulno_protocol::attachments_catalog
