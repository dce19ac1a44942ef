// Test-only history of many concurrent actors: the shape whose clocks,
// one entry per actor, once made memory grow with the square of the
// actors.
//
// Change 0, by actor 0, makes the text at the root key "text"; then each
// other actor i makes one change on change 0 alone, typing the letter
// 'a' + i % 26 at the start of the text (op 2 of its actor). So every change but the first is
// a head, and the text holds one letter per actor but the first. Actor ids
// are 16 bytes, distinct, and not in the order their changes come (as
// random ids are not), so that every road sorts them. Written as one
// document chunk, each actor costs about 58 bytes: its id, its head hash
// and its rows; 10^5 actors make a 5.8 MB chunk.
#pragma once

#include <cstddef>
#include <string>

#include "support/history_writer.hpp"

namespace ulno_test {

// REQUIRES: actors >= 1.
history::History concurrent_actors(std::size_t actors);

// The text that history loads to: concurrent inserts at one place come out
// greatest id first, and these ids share their counter, so the letters
// are in descending order of their actors' ids.
std::string concurrent_actors_text(std::size_t actors);

}  // namespace ulno_test
