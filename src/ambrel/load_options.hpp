// How a saved document is loaded (Ambrel::load_with_options).
//
//   on_partial_load    Ignore 0 / Error 1: whether a chunk after the first
//                      that fails to load, or changes left without their
//                      dependencies after a first chunk that is not a
//                      document chunk, fail the load
//   verification_mode  Check 0 / DontCheck 1: whether a first document
//                      chunk's rebuilt heads are compared with its stored
//                      heads
//   text_encoding      the unit of text positions of the loaded document
#pragma once

#include <cstdint>

#include "ambrel/storage/load/verification_mode.hpp"
#include "ambrel/types.hpp"

namespace ambrel {

enum class OnPartialLoad : std::uint8_t { Ignore = 0, Error = 1 };

struct LoadOptions {
  OnPartialLoad on_partial_load = OnPartialLoad::Error;
  storage::load::VerificationMode verification_mode = storage::load::VerificationMode::Check;
  types::TextEncoding text_encoding = types::TextEncoding::UnicodeCodePoint;
};

}  // namespace ambrel
