#include "format/notes/decode.hpp"

#include <new>
#include <stdexcept>

#include "base/bytes.hpp"
#include "format/notes/crdt_decode.hpp"
#include "platform/memory.hpp"
#include "platform/memory_account.hpp"
#include "protocol/blob.hpp"

namespace ulno_format::notes::decode {

namespace {

// A note's load that held more than this at its peak gives the heap's free
// memory back when it ends.
constexpr std::int64_t kGiveBackAfterBytes = std::int64_t{256} << 20;

std::expected<ulno::base::SecretBytes, NoteDecodeFailure> decode_either(
    ulno_protocol::Bytes blob, const ulno_protocol::NoteId& note_id,
    std::span<const std::uint8_t, 32> items_key, const ulno_protocol::ItemsKeyId& items_key_id) {
  if (ulno::base::has_magic(blob, "NC05")) {
    auto text = crdt_decode::decode_note_blob(blob, note_id, items_key, items_key_id);
    if (text) return std::move(*text);
    return std::unexpected(text.error() == crdt_decode::CrdtDecodeFailure::Cancelled
                               ? NoteDecodeFailure::Cancelled
                               : NoteDecodeFailure::Undecodable);
  }
  // The decoded note (plaintext and item key) is wiped when it leaves scope.
  auto note = ulno_protocol::blob::decode_note(blob, note_id, items_key, items_key_id);
  if (!note) return std::unexpected(NoteDecodeFailure::Undecodable);
  return std::move(note->plaintext);
}

}  // namespace

std::expected<ulno::base::SecretBytes, NoteDecodeFailure> decode_note_any(
    ulno_protocol::Bytes blob, const ulno_protocol::NoteId& note_id,
    std::span<const std::uint8_t, 32> items_key, const ulno_protocol::ItemsKeyId& items_key_id) {
  // A note whose load needs more memory than the process can have (the
  // load budget lets a note hold up to its ceiling, which an address-space
  // limit can be under) fails alone, like any note that does not decode.
  // Everything the failed load held is released (and wiped) as the
  // exception passes. A vector asked for more than it can ever hold throws
  // length_error: the same failure.
  //
  // The heap keeps what it frees (platform/memory.hpp); a note whose load
  // took much of it gives it back, so that it is not held beside what the
  // next note maps.
  //
  // What the whole run holds stays under the process's ceiling: what it
  // holds besides this note (the note's blob, an attachments catalog read
  // for an earlier note, the names so far) is taken from the note's room.
  namespace account = ulno::platform::memory_account;
  const account::Ceiling ceiling(account::kWholeProcess, account::kProcessCeilingBytes);
  const std::int64_t before = account::held();
  account::reset_peak();
  struct GiveBack {
    std::int64_t before;
    ~GiveBack() {
      if (account::peak() - before > kGiveBackAfterBytes) ulno::platform::release_free_heap();
    }
  } give_back{before};
  try {
    return decode_either(blob, note_id, items_key, items_key_id);
  } catch (const std::bad_alloc&) {
    return std::unexpected(NoteDecodeFailure::Undecodable);
  } catch (const std::length_error&) {
    return std::unexpected(NoteDecodeFailure::Undecodable);
  }
}

}  // namespace ulno_format::notes::decode
