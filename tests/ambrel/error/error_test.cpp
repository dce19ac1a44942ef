// The engine error's texts and debug forms, and the loader's error it wraps.
#include "ambrel/values/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ambrel/storage_format/storage/load/error.hpp"
#include "ambrel/values/change_graph/missing_dep.hpp"
#include "ambrel/values/types.hpp"
#include "support/byte_literals.hpp"
#include "tressel/pack.hpp"

namespace ambrel::types {
namespace ambrel_error_test {

// Builds an actor id from a hex string through the test's byte helper, so "0f" is the single byte
// 0x0f, which the expected texts below print back as "0f".
ActorId actor(const std::string& hex) {
  return ActorId(ulno_test::hex_bytes(hex));
}

// Each case pairs one error with its exact message and its exact debug form, covering every
// factory the wrapper offers besides the loader's error.
TEST(AmbrelError, TextsAndDebugForms) {
  using error::AmbrelError;
  const ActorId a0f = actor("0f");
  // Only the first byte is set so the hash is distinct; the expected strings take its text from
  // to_hex rather than spelling it out, so they follow whatever hex form the hash prints.
  ChangeHash hash{};
  hash.bytes[0] = 0xab;
  const std::string hex = hash.to_hex();
  // A cursor at counter 5 of actor ab01, which the message shows as "5@ab01"; its debug form is
  // taken from cursor.debug(), so only the wrapper's "InvalidCursor(...)" shape is fixed here.
  const Cursor cursor{OpCursor{5, actor("ab01"), MoveCursor::After}};
  // One row: the error, its expected message() and its expected debug().
  struct C {
    AmbrelError e;
    std::string message;
    std::string debug;
  };
  // Where an expected message or debug is built from the inner error's own message() or debug(),
  // as for the hydrate and encoding cases, the check is only that the wrapper passes the inner
  // text through unchanged.
  const std::vector<C> cases = {
      {AmbrelError::change_graph(change_graph::MissingDep{hash}),
       "attempted to derive a clock for a change with dependencies we don't have",
       "ChangeGraph(MissingDep(ChangeHash(\"" + hex + "\")))"},
      {AmbrelError::deflate("corrupt deflate stream"),
       "failed to load compressed data: corrupt deflate stream",
       "Deflate(\"corrupt deflate stream\")"},
      {AmbrelError::duplicate_seq_number(3, a0f), "duplicate seq 3 found for actor 0f",
       "DuplicateSeqNumber(3, ActorID(\"0f\"))"},
      {AmbrelError::duplicate_actor_id(a0f), "duplicate actor 0f: possible document clone",
       "DuplicateActorId(ActorID(\"0f\"))"},
      {AmbrelError::fail(), "general failure", "Fail"},
      {AmbrelError::invalid_actor_index(2), "invalid actor index `2`", "InvalidActorIndex(2)"},
      {AmbrelError::invalid_change_hash_bytes(error::InvalidChangeHashSlice{{1, 2, 255}}),
       "Invalid change hash slice: [1, 2, 255]",
       "InvalidChangeHashBytes(InvalidChangeHashSlice([1, 2, 255]))"},
      {AmbrelError::invalid_character(4), "invalid UTF-8 character at 4", "InvalidCharacter(4)"},
      {AmbrelError::invalid_hash(hash), "invalid hash " + hex,
       "InvalidHash(ChangeHash(\"" + hex + "\"))"},
      {AmbrelError::invalid_obj_id_format("x"), "invalid obj id format `x`",
       "InvalidObjIdFormat(\"x\")"},
      {AmbrelError::invalid_op(ObjType::Table), "invalid op for object of type `table`",
       "InvalidOp(Table)"},
      {AmbrelError::invalid_cursor(cursor), "cursor 5@ab01 is invalid",
       "InvalidCursor(" + cursor.debug() + ")"},
      {AmbrelError::invalid_cursor_op(), "op has no valid cursor", "InvalidCursorOp"},
      {AmbrelError::invalid_cursor_format(), "cursor format is invalid", "InvalidCursorFormat"},
      {AmbrelError::invalid_value_type("int", "str"),
       "invalid type of value, expected `int` but received `str`",
       "InvalidValueType { expected: \"int\", unexpected: \"str\" }"},
      {AmbrelError::load_change_error(error::LoadChangeError::wrong_chunk_type()),
       "wrong chunk type", "LoadChangeError(WrongChunkType)"},
      {AmbrelError::load_change_error(error::LoadChangeError::leftover_data()),
       "leftover data after parsing", "LoadChangeError(LeftoverData)"},
      {AmbrelError::load_change_error(error::LoadChangeError::parse("bad header", "BadHeader")),
       "unable to parse change: bad header", "LoadChangeError(Parse(BadHeader))"},
      {AmbrelError::missing_counter(), "increment operations must be against a counter value",
       "MissingCounter"},
      {AmbrelError::missing_hash(hash),
       "hash " + hex + " does not correspond to a change in this document",
       "MissingHash(ChangeHash(\"" + hex + "\"))"},
      {AmbrelError::non_change_compressed(), "compressed chunk was not a change",
       "NonChangeCompressed"},
      {AmbrelError::hydrate(error::HydrateError::invalid_index(3)),
       error::HydrateError::invalid_index(3).message(), "HydrateError(InvalidIndex(3))"},
      {AmbrelError::encoding_error(tressel::pack::PackError::invalid_utf8()),
       tressel::pack::PackError::invalid_utf8().message(),
       "EncodingError(" + tressel::pack::PackError::invalid_utf8().debug() + ")"},
      {AmbrelError::unbundle("no changes", "NoChanges"), "failed to unbundle: no changes",
       "Unbundle(NoChanges)"},
  };
  for (const C& c : cases) {
    // The debug form is streamed on failure so a wrong message names its case.
    EXPECT_EQ(c.e.message(), c.message) << c.debug;
    EXPECT_EQ(c.e.debug(), c.debug);
  }
}

// The loader's error belongs to a higher layer: the wrapper shows it through
// the functions its factory hands over, and compares it by content.
TEST(AmbrelError, WrapsTheLoadersError) {
  using error::AmbrelError;
  using storage::load::Error;
  // The wrapper's message and debug come from the wrapped loader error, with debug adding the
  // "Load(...)" shell.
  const AmbrelError bad = AmbrelError::load(Error::bad_checksum());
  EXPECT_EQ(bad.message(), "bad checksum");
  EXPECT_EQ(bad.debug(), "Load(BadChecksum)");
  // ASSERT rather than EXPECT, because the next line dereferences the pointer and must not run on
  // null.
  ASSERT_NE(bad.load_error(), nullptr);
  EXPECT_EQ(bad.load_error()->kind(), Error::Kind::BadChecksum);
  // Equality goes by content: a second wrapper of the same loader kind is equal, while a different
  // loader kind or a non-load error is not.
  EXPECT_TRUE(bad == AmbrelError::load(Error::bad_checksum()));
  EXPECT_FALSE(bad == AmbrelError::load(Error::cancelled()));
  EXPECT_FALSE(bad == AmbrelError::fail());
  // A second loader kind shows that the message varies with the wrapped error rather than being
  // fixed by the wrapper.
  EXPECT_EQ(AmbrelError::load(Error::cancelled()).message(), "load cancelled");
}

}  // namespace ambrel_error_test
}  // namespace ambrel::types
