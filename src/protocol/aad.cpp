// Associated-data builders. Each allocates its total length once
// and writes the fields in table order; see aad.hpp for the eight layouts.
#include "protocol/aad.hpp"

#include <cstring>

#include "base/invariant.hpp"

namespace ulno_protocol::aad {
namespace {

constexpr std::string_view kPrefixV0_1 = "ulno.v0.1|";
constexpr std::string_view kPrefixV0_2 = "ulno.v0.2|";
// Every layout opens with these 11 bytes, so each builder's total starts from kHead; for example
// the items-key wrap is 11 + 16 = 27 bytes.
constexpr std::size_t kHead = 11;  // prefix and version byte

constexpr std::string_view kPasswordWrap = "password-wrap";
constexpr std::string_view kRecoveryWrap = "recovery-wrap";
constexpr std::string_view kGroupKeyWrap = "group-key-wrap";
constexpr std::string_view kTextMarkdown = "text/markdown";
// Written into layout 1 just after the label, ahead of the four Argon2id parameters.
constexpr std::uint8_t kKdfIdArgon2id = 0x01;

// Fills a buffer allocated at the layout's full length, field by field.
class Writer {
 public:
  // The constructor writes the head first, so a builder's total must count kHead. One generation
  // value picks both the prefix and the version byte, which keeps the two paired: V0_1 gives
  // "ulno.v0.1|" 01, V0_2 gives "ulno.v0.2|" 02.
  Writer(Generation g, std::size_t total) : out_(total) {
    bytes(as_span(g == Generation::V0_1 ? kPrefixV0_1 : kPrefixV0_2));
    u8(g == Generation::V0_1 ? 0x01 : 0x02);
  }
  // All integer writers go through u8, so a total counted too small trips this assertion instead
  // of writing past the buffer.
  void u8(std::uint8_t v) {
    ULNO_ASSERT(pos_ < out_.size(), "associated-data field fits its layout");
    out_[pos_++] = v;
  }
  // Most significant byte first: shifts of 24, 16, 8 and 0, so 65536 KiB is written 00 01 00 00.
  void be32(std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
  }
  void be64(std::uint64_t v) {
    for (int s = 56; s >= 0; s -= 8) u8(static_cast<std::uint8_t>(v >> s));
  }
  // The room check subtracts pos_ from the size, which cannot wrap because pos_ never passes
  // out_.size(). memcpy is skipped for empty input, whose data pointer may be null.
  void bytes(Bytes b) {
    ULNO_ASSERT(b.size() <= out_.size() - pos_, "associated-data field fits its layout");
    if (!b.empty()) std::memcpy(out_.data() + pos_, b.data(), b.size());
    pos_ += b.size();
  }
  // be16(len) then the bytes.
  void length_prefixed(Bytes b) {
    // For example the 13-byte "text/markdown" is written 00 0D followed by its 13 bytes.
    ULNO_ASSERT(b.size() <= 0xFFFF,
                "length-prefixed bytes longer than u16 length-prefix can encode");
    u8(static_cast<std::uint8_t>(b.size() >> 8));
    u8(static_cast<std::uint8_t>(b.size()));
    bytes(b);
  }
  // Requiring an exact fill also catches a total counted too large, which would otherwise leave
  // trailing zero bytes in the associated data.
  Aad finish() {
    ULNO_ASSERT(pos_ == out_.size(), "associated-data layout is filled exactly");
    return std::move(out_);
  }

  static Bytes as_span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
  }

 private:
  Aad out_;
  std::size_t pos_ = 0;
};

// The trailing 11 bytes are the KDF id (1), memory (4), iterations (4), lanes (1) and version (1);
// with a 13-byte label this gives 11 + 2 + 13 + 11 = 37.
Aad root_key_wrap(Generation g, std::string_view label, const KdfParams& p) {
  Writer w(g, kHead + 2 + label.size() + 11);
  w.length_prefixed(Writer::as_span(label));
  w.u8(kKdfIdArgon2id);
  w.be32(p.memory_kib);
  w.be32(p.iterations);
  w.u8(p.lanes);
  w.u8(p.version);
  return w.finish();
}

Aad note_item_key_wrap(Generation g, const ItemsKeyId& id, const NoteId& note) {
  // 11 + 16 + 16 = 43 bytes.
  Writer w(g, kHead + 16 + 16);
  w.bytes(id);
  w.bytes(note);
  return w.finish();
}

Aad note_content(Generation g, const ItemsKeyId& id, const NoteId& note) {
  // 11 + 16 + 16 + 2 + 13 = 58 bytes.
  Writer w(g, kHead + 16 + 16 + 2 + kTextMarkdown.size());
  w.bytes(id);
  w.bytes(note);
  w.length_prefixed(Writer::as_span(kTextMarkdown));
  return w.finish();
}

Aad attachment_key_wrap(Generation g, const ItemsKeyId& id, const AttachmentId& a) {
  // Attachment ids are 32 bytes, so 11 + 16 + 32 = 59.
  Writer w(g, kHead + 16 + 32);
  w.bytes(id);
  w.bytes(a);
  return w.finish();
}

Aad attachment_content(Generation g, const ItemsKeyId& id, const AttachmentId& a,
                       Bytes content_type) {
  // Check before sizing the allocation by the content type.
  ULNO_ASSERT(content_type.size() <= 0xFFFF,
              "length-prefixed bytes longer than u16 length-prefix can encode");
  // For example the 9-byte type "image/png" gives 61 + 9 = 70 bytes.
  Writer w(g, kHead + 16 + 32 + 2 + content_type.size());
  w.bytes(id);
  w.bytes(a);
  w.length_prefixed(content_type);
  return w.finish();
}

}  // namespace

// The 0.1 root-key wraps fix both the generation and the label; the 0.2 form below takes its label
// from the caller.
Aad aad_password_wrap(const KdfParams& p) {
  return root_key_wrap(Generation::V0_1, kPasswordWrap, p);
}
Aad aad_recovery_wrap(const KdfParams& p) {
  return root_key_wrap(Generation::V0_1, kRecoveryWrap, p);
}
Aad build_wrap_aad_v0_2(std::string_view label, const KdfParams& p) {
  return root_key_wrap(Generation::V0_2, label, p);
}

Aad items_key_wrap(Generation g, const ItemsKeyId& id) {
  Writer w(g, kHead + 16);
  w.bytes(id);
  return w.finish();
}

// Only a 0.2 layout exists: 11 + 2 + 14 + 8 + 16 = 51 bytes, with the group key number written
// high byte first.
Aad group_key_wrap(std::uint64_t group_key_number, const AccountHash& a) {
  Writer w(Generation::V0_2, kHead + 2 + kGroupKeyWrap.size() + 8 + 16);
  w.length_prefixed(Writer::as_span(kGroupKeyWrap));
  w.be64(group_key_number);
  w.bytes(a);
  return w.finish();
}

// The nc05 and _v0_2 names select Generation::V0_2 and the others V0_1; the two results for the
// same ids differ only in the prefix and version byte.
Aad aad_note_item_key_wrap(const ItemsKeyId& id, const NoteId& note) {
  return note_item_key_wrap(Generation::V0_1, id, note);
}
Aad aad_nc05_item_key_wrap(const ItemsKeyId& id, const NoteId& note) {
  return note_item_key_wrap(Generation::V0_2, id, note);
}
Aad aad_note_content_encrypt(const ItemsKeyId& id, const NoteId& note) {
  return note_content(Generation::V0_1, id, note);
}
Aad aad_nc05_content_encrypt(const ItemsKeyId& id, const NoteId& note) {
  return note_content(Generation::V0_2, id, note);
}
Aad aad_wrap_attachment_key(const ItemsKeyId& id, const AttachmentId& a) {
  return attachment_key_wrap(Generation::V0_1, id, a);
}
Aad aad_wrap_attachment_key_v0_2(const ItemsKeyId& id, const AttachmentId& a) {
  return attachment_key_wrap(Generation::V0_2, id, a);
}
Aad aad_encrypt_attachment(const ItemsKeyId& id, const AttachmentId& a, Bytes content_type) {
  return attachment_content(Generation::V0_1, id, a, content_type);
}
Aad aad_encrypt_attachment_v0_2(const ItemsKeyId& id, const AttachmentId& a, Bytes content_type) {
  return attachment_content(Generation::V0_2, id, a, content_type);
}

// The label is checked before it sizes the allocation; "prefs-blob" (10 bytes) gives 11 + 2 + 10 +
// 16 = 39.
Aad singleton_blob(Generation g, std::string_view label, const AccountHash& a) {
  ULNO_ASSERT(label.size() <= 0xFFFF,
              "length-prefixed bytes longer than u16 length-prefix can encode");
  Writer w(g, kHead + 2 + label.size() + 16);
  w.length_prefixed(Writer::as_span(label));
  w.bytes(a);
  return w.finish();
}
Aad aad_singleton_blob_v0_2(std::string_view label, const AccountHash& a) {
  return singleton_blob(Generation::V0_2, label, a);
}

}  // namespace ulno_protocol::aad
