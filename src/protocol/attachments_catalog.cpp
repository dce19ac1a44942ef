// The attachments catalog vault.attachments: its singleton blob and the
// strict reader of its canonical JSON.
//
// Grammar (no white space anywhere, not even at the ends):
//
//   catalog  = "{}" | "{" entry *("," entry) "}"
//   entry    = string ":" "{" field *("," field) "}"          ; never "{}"
//   field    = "\"content_type\":" string | "\"filename\":" string
//            | ("\"size\"" | "\"version\"" | "\"created_at\"" | "\"updated_at\""
//               | "\"deleted_at\"") ":" uint
//            | string ":" value                               ; any other name, skipped
//   value    = string | uint | "true" | "false" | "null"
//            | "[]" | "[" value *("," value) "]"
//            | "{}" | "{" string ":" value *("," string ":" value) "}"
//   uint     = "0" | [1-9] *[0-9]                             ; fits 64 bits
//   string   = "\"" *(byte other than \" and \\ | escape) "\""  ; collected bytes UTF-8
//   escape   = "\\" ("\"" | "\\" | "/" | "b" | "f" | "n" | "r" | "t") | "\\u" 4hex
//
// \uXXXX gives the code point as UTF-8; U+D800..U+DFFF fail and U+0000 is an
// ordinary character. Field names are compared after unescaping. A skipped
// value nests at most kMaxSkipDepth arrays and objects deep. Example:
//
//   {"ab":{"content_type":"image/png","created_at":7,"filename":"caf\u00e9.png","size":3,"x":[{}]}}
//
// is one entry "ab" with the file name "café.png", version 0, no update or
// deletion time; the field "x" is skipped.
#include "protocol/attachments_catalog.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "protocol/json_string.hpp"

namespace ulno_protocol::attachments_catalog {
namespace {

using ulno::base::has_magic;

// One pass over the JSON text. Every read checks what remains; every method
// returns false (or nothing) at the first byte outside the grammar, after
// which the reader is not used again.
class Reader {
 public:
  explicit Reader(Bytes in) noexcept : in_(in) {}

  bool at_end() const noexcept { return pos_ == in_.size(); }

  bool peek_is(char c) const noexcept {
    return pos_ < in_.size() && in_[pos_] == static_cast<std::uint8_t>(c);
  }

  bool eat(char c) noexcept {
    if (!peek_is(c)) return false;
    ++pos_;
    return true;
  }

  // A string into out (replacing its contents).
  bool string(std::string& out) {
    out.clear();
    const auto consumed = json_string::read_string(in_.subspan(pos_), out);
    if (!consumed) return false;
    pos_ += *consumed;
    return true;
  }

  std::optional<std::uint64_t> uint() noexcept {
    if (at_end() || !is_digit(in_[pos_])) return std::nullopt;
    if (in_[pos_] == '0') {
      ++pos_;
      if (!at_end() && is_digit(in_[pos_])) return std::nullopt;  // leading zero
      return 0;
    }
    std::uint64_t value = 0;
    while (!at_end() && is_digit(in_[pos_])) {
      const std::uint64_t digit = in_[pos_] - '0';
      if (__builtin_mul_overflow(value, 10u, &value) ||
          __builtin_add_overflow(value, digit, &value)) {
        return std::nullopt;
      }
      ++pos_;
    }
    return value;
  }

  // Skips one value of any kind. Arrays and objects are tracked on a fixed
  // stack rather than by recursion, so depth costs no machine stack.
  bool skip_value(std::string& scratch) {
    std::array<char, kMaxSkipDepth> closers{};
    std::size_t depth = 0;
    for (;;) {
      // A value starts here.
      if (peek_is('[') || peek_is('{')) {
        if (depth == kMaxSkipDepth) return false;
        const char closer = in_[pos_++] == '[' ? ']' : '}';
        if (!eat(closer)) {
          closers[depth++] = closer;
          if (closer == '}' && !member_name(scratch)) return false;
          continue;  // the first element starts here
        }
        // An empty array or object is a complete value.
      } else if (!scalar(scratch)) {
        return false;
      }
      // A value is complete: close containers until one continues.
      for (;;) {
        if (depth == 0) return true;
        const char closer = closers[depth - 1];
        if (eat(closer)) {
          --depth;
          continue;
        }
        if (!eat(',')) return false;
        if (closer == '}' && !member_name(scratch)) return false;
        break;
      }
    }
  }

 private:
  static bool is_digit(std::uint8_t b) noexcept { return b >= '0' && b <= '9'; }

  bool literal(std::string_view word) noexcept {
    if (in_.size() - pos_ < word.size()) return false;
    if (!std::ranges::equal(in_.subspan(pos_, word.size()), ulno::base::as_bytes(word))) {
      return false;
    }
    pos_ += word.size();
    return true;
  }

  // The name and colon of an object member.
  bool member_name(std::string& scratch) { return string(scratch) && eat(':'); }

  // A string, number or literal.
  bool scalar(std::string& scratch) {
    if (at_end()) return false;
    switch (in_[pos_]) {
      case '"':
        return string(scratch);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return uint().has_value();
    }
  }

  Bytes in_;
  std::size_t pos_ = 0;
};

// The fields of one entry, which must not be empty. A field given twice keeps
// its last value.
std::optional<AttachmentMeta> read_entry(Reader& r, std::string& name, std::string& scratch) {
  if (!r.eat('{') || r.peek_is('}')) return std::nullopt;
  AttachmentMeta meta;
  bool has_content_type = false;
  bool has_filename = false;
  bool has_size = false;
  bool has_created_at = false;
  const auto number = [&r](auto& out) {
    const auto value = r.uint();
    if (value) out = *value;
    return value.has_value();
  };
  do {
    if (!r.string(name) || !r.eat(':')) return std::nullopt;
    bool ok = false;
    if (name == "content_type") {
      ok = has_content_type = r.string(meta.content_type);
    } else if (name == "filename") {
      ok = has_filename = r.string(meta.filename);
    } else if (name == "size") {
      ok = has_size = number(meta.size);
    } else if (name == "created_at") {
      ok = has_created_at = number(meta.created_at);
    } else if (name == "version") {
      ok = number(meta.version);
    } else if (name == "updated_at") {
      ok = number(meta.updated_at);
    } else if (name == "deleted_at") {
      ok = number(meta.deleted_at);
    } else {
      ok = r.skip_value(scratch);
    }
    if (!ok) return std::nullopt;
  } while (r.eat(','));
  if (!r.eat('}')) return std::nullopt;
  if (!(has_content_type && has_filename && has_size && has_created_at)) return std::nullopt;
  return meta;
}

std::optional<Catalog> read_catalog(Bytes json) {
  Reader r(json);
  Catalog catalog;
  if (!r.eat('{')) return std::nullopt;
  if (!r.eat('}')) {
    std::string id;
    std::string name;
    std::string scratch;
    do {
      if (!r.string(id) || !r.eat(':')) return std::nullopt;
      auto meta = read_entry(r, name, scratch);
      if (!meta) return std::nullopt;
      if (!catalog.try_emplace(std::move(id), std::move(*meta)).second) return std::nullopt;
    } while (r.eat(','));
    if (!r.eat('}')) return std::nullopt;
  }
  if (!r.at_end()) return std::nullopt;
  return catalog;
}

}  // namespace

std::expected<Catalog, SingletonBlobError> canonical_json_decode(Bytes json) {
  auto catalog = read_catalog(json);
  if (!catalog) return std::unexpected(SingletonBlobError::Json);
  return std::move(*catalog);
}

std::expected<Catalog, SingletonBlobError> decode_attachments_catalog_versioned(
    aad::Generation generation, std::span<const std::uint8_t, 32> key, const AccountHash& account,
    Bytes blob) {
  // The plaintext is wiped when it leaves scope, after decoding.
  const auto plaintext =
      singleton_blob::open_versioned(singleton_blob::kCatalog, generation, key, account, blob);
  if (!plaintext) return std::unexpected(plaintext.error());
  return canonical_json_decode(plaintext->span());
}

Catalog read_or_empty(std::span<const std::uint8_t, 32> key, const AccountHash& account,
                      std::optional<Bytes> blob) {
  if (!blob) return {};
  auto generation = aad::Generation::V0_1;
  if (has_magic(*blob, singleton_blob::kCatalog.magic_v0_2)) {
    generation = aad::Generation::V0_2;
  } else if (!has_magic(*blob, singleton_blob::kCatalog.magic_v0_1)) {
    return {};  // under 4 bytes, or another magic
  }
  auto catalog = decode_attachments_catalog_versioned(generation, key, account, *blob);
  if (!catalog) return {};
  return std::move(*catalog);
}

}  // namespace ulno_protocol::attachments_catalog
