// Test-only reader and replayer of recorded editing traces: people writing
// one text, keystroke by keystroke, sometimes at the same time. A trace is
// gzipped JSON:
//
//   { "kind": "concurrent", "numAgents": 2, "endContent": "Hi",
//     "txns": [ { "parents": [], "agent": 0, "numChildren": 1, "time": "...",
//                 "patches": [[0, 0, "Hx"]] },
//               { "parents": [0], "agent": 1, "numChildren": 0, "time": "...",
//                 "patches": [[1, 1, "i"]] } ] }
//
// Every transaction comes after its parents. Its patches [position,
// deleted, inserted] apply in order to the text as its writer saw it after
// the parents (the merge of the parents' histories): delete `deleted`
// code points at `position`, then insert `inserted` there. Above, writer 1
// sees "Hx", deletes the "x" and types "i": the text ends as "Hi".
// Members other than these are ignored.
//
// Replayed as a history for the test writer: one change per transaction, by
// the actor of its writer (16 bytes: the writer's number big-endian in the
// first two, then 0x5a, so the actors sort in writer order), depending on
// its parents' changes (ascending). The first transaction's change first
// makes the text at the root key "text" (op 1 of its writer). Each deleted
// code point is a delete op naming its insert as predecessor; each inserted
// code point an insert of a one-code-point string after the one before it
// (the first after the code point left of the position, or the head). Op
// counters are Lamport counters: a change starts one past the greatest op
// its ancestors hold. A writer's transactions must form one chain (each
// follows its writer's previous one), as a writer's own edits do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "support/history_writer.hpp"

namespace ulno_test::trace {

struct Patch {
  std::uint64_t position = 0;
  std::uint64_t deleted = 0;
  std::string inserted;  // UTF-8
};

struct Txn {
  std::vector<std::size_t> parents;
  std::uint32_t agent = 0;
  std::vector<Patch> patches;
};

struct Trace {
  std::uint32_t agents = 0;
  std::vector<Txn> txns;
  std::string end_content;
};

// The path of a trace file shipped with the tests, by file name.
std::string path(std::string_view file);

// Reads a gzipped trace file; a message on any failure (missing file,
// broken gzip, JSON not of the form above).
std::expected<Trace, std::string> read(const std::string& gz_path);
// Parses the JSON text of a trace.
std::expected<Trace, std::string> parse(std::string_view json);

// The history of the first `txns` transactions (all by default); a message
// when the trace cannot be replayed (a parent not before its child, a
// writer out of range, a position or deletion past the text, a writer's
// transactions not in one chain, a second transaction without parents).
std::expected<history::History, std::string> replay(
    const Trace& t, std::size_t txns = std::numeric_limits<std::size_t>::max());

}  // namespace ulno_test::trace
