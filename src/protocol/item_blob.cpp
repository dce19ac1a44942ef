// The shared item-blob opener: header checks, then the item key envelope,
// then the content envelope. Layout and worked example in item_blob.hpp.
#include "protocol/item_blob.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "base/bytes.hpp"
#include "base/secret.hpp"
#include "protocol/aead.hpp"

namespace ulno_protocol::item_blob {
namespace {

using ulno::base::load_be16;
using ulno::base::load_be32;

constexpr std::size_t kVersionAt = 4;
constexpr std::size_t kReservedAt = 5;
constexpr std::size_t kItemsKeyIdAt = 6;
constexpr std::size_t kKeyNonceAt = 22;
constexpr std::size_t kWrappedLenAt = 46;
constexpr std::size_t kWrappedKeyAt = 48;
constexpr std::size_t kContentNonceAt = 112;
constexpr std::size_t kContentLenAt = 136;

// The content envelope of a blob whose layout is well formed, or nothing.
std::optional<Bytes> parse(const ItemKind& kind, Bytes blob) noexcept {
  if (blob.size() < kHeaderSize) return std::nullopt;
  if (!ulno::base::has_magic(blob, kind.magic)) {
    return std::nullopt;
  }
  if (blob[kVersionAt] != kind.version || blob[kReservedAt] != 0) return std::nullopt;
  if (load_be16(blob, kWrappedLenAt) != kWrappedKeySize) return std::nullopt;
  const std::uint32_t n = load_be32(blob, kContentLenAt);
  if (n < kMinEnvelope || n > kind.max_envelope) return std::nullopt;
  if (blob.size() - kHeaderSize != n) return std::nullopt;
  return blob.subspan(kHeaderSize);
}

}  // namespace

std::expected<OpenedItem, DecodeStage> open_item_blob(const ItemKind& kind, Bytes blob,
                                                      std::span<const std::uint8_t, 32> items_key,
                                                      const ItemBinding& binding) {
  const auto content = parse(kind, blob);
  if (!content) return std::unexpected(DecodeStage::Parse);

  if (!std::ranges::equal(blob.subspan(kItemsKeyIdAt, 16), *binding.items_key_id)) {
    return std::unexpected(DecodeStage::ItemsKeyIdMismatch);
  }

  const auto key_nonce = blob.subspan<kKeyNonceAt, 24>();
  const auto wrapped_key = blob.subspan(kWrappedKeyAt, kWrappedKeySize);
  auto key_plain =
      aead::aead_open_ctx(items_key, key_nonce, wrapped_key, kind.key_wrap_aad(binding));
  // A wrong-length plaintext is a SecretBytes and is wiped when it leaves scope.
  if (!key_plain || key_plain->size() != Key32::kSize) {
    return std::unexpected(DecodeStage::OuterAead);
  }
  Key32 item_key(std::span<const std::uint8_t, Key32::kSize>(key_plain->data(), Key32::kSize));
  key_plain->clear();

  // A content type the 16-bit length prefix cannot carry cannot be bound, so
  // no envelope can open under it.
  if (binding.content_type.size() > kMaxContentType) {
    return std::unexpected(DecodeStage::InnerAead);
  }
  const auto content_nonce = blob.subspan<kContentNonceAt, 24>();
  auto plaintext =
      aead::aead_open_ctx(item_key.span(), content_nonce, *content, kind.content_aad(binding));
  if (!plaintext) return std::unexpected(DecodeStage::InnerAead);
  return OpenedItem{std::move(item_key), std::move(*plaintext)};
}

}  // namespace ulno_protocol::item_blob
