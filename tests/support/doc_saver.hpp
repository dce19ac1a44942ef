// Test-only saving of an engine document with the test writer: the
// document's history described as a plain history (support/history_writer.hpp)
// and written as a document chunk. The engine itself never saves; this lets
// a test reload what a transaction made, by the reconstruction road that
// rebuilds and hashes every change. The writer computes each change's hash
// from its own change chunk, so a reload that checks its heads also checks
// that the engine's changes are the bytes the test writer makes.
//
// The history: the actor table as it is; per change of the history, in
// node order, its author, seq, start op (last op minus its op count plus
// one), time, message, dependencies (node indexes, in the change's order),
// extra bytes and ops. The ops come from the rows: each row as it is, its
// predecessors the rows that list it as a successor (in row order); an id
// named as a successor that has no row is a Delete of every row that names
// it, at their key (the element itself when they inserted it).
#pragma once

#include <expected>
#include <string>

#include "ambrel/document/ambrel.hpp"
#include "support/history_writer.hpp"

namespace ulno_test {

// The history of `d`; an error text when a change's counter range holds an
// id with neither a row nor a successor entry.
std::expected<history::History, std::string> history_of(const ambrel::Ambrel& d);

// history_of(d) written as a document chunk (empty on an error, which is
// also a test failure).
ChunkBytes save(const ambrel::Ambrel& d);

// `d` saved and loaded again (its heads checked), then compared with `d`:
// the same heads, and the same rows in the same order (each row's id and
// successors). The reloaded document, or what differs.
std::expected<ambrel::Ambrel, std::string> save_and_reload(const ambrel::Ambrel& d);

}  // namespace ulno_test
