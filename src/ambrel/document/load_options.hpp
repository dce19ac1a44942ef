// How a saved document is loaded (Ambrel::load_with_options).
//
//   on_partial_load    Ignore 0 / Error 1: whether a chunk after the first
//                      that fails to load, or changes left without their
//                      dependencies after a first chunk that is not a
//                      document chunk, fail the load
//   verification_mode  Check 0 / DontCheck 1: whether a first document
//                      chunk's rebuilt heads are compared with its stored
//                      heads
//   string_migration   NoMigration 0 / ConvertToText 1: whether every
//                      visible string value is turned into a text object
//                      once all changes are applied
//   patch_log          a log of the caller's, or none: when it is active,
//                      the loaded document's whole current state is
//                      written into it as patches
//   text_encoding      the unit of text positions of the loaded document
//   waiting_changes    Queue 0 / Error 1: whether changes left waiting for
//                      dependencies that no chunk holds go to the
//                      document's change queue, rebuilt whole, or fail the
//                      load with MissingDeps before any is rebuilt or any
//                      change is applied (for a reader that refuses a
//                      document with waiting changes anyway)
//   memory_ceiling     the most the load may hold, in bytes (1 GiB, what a
//                      note may take; tests set less): past it, or past a
//                      lower ceiling in force around the load (a ceiling on
//                      the whole process), the load fails with TooLarge.
//                      The count is the process's (platform/
//                      memory_account.hpp): loads on two threads at once
//                      count against each other's ceilings.
//
// Debug forms: the enums print their value names; the options print their
// first five fields in this order, the patch log as None or Some(PatchLog):
//   LoadOptions { on_partial_load: Error, verification_mode: Check,
//   string_migration: NoMigration, patch_log: None, text_encoding: UnicodeCodePoint }
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ambrel/storage_format/storage/load/verification_mode.hpp"
#include "ambrel/storage_format/storage/load_budget.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel::patches::patch_log {
class PatchLog;  // patches/patch_log.hpp
}  // namespace ambrel::patches::patch_log

namespace ambrel {

enum class OnPartialLoad : std::uint8_t { Ignore = 0, Error = 1 };
enum class StringMigration : std::uint8_t { NoMigration = 0, ConvertToText = 1 };
enum class WaitingChanges : std::uint8_t { Queue = 0, Error = 1 };

// "Ignore", "Error".
constexpr std::string_view debug(OnPartialLoad p) noexcept {
  return p == OnPartialLoad::Ignore ? "Ignore" : "Error";
}

// "NoMigration", "ConvertToText".
constexpr std::string_view debug(StringMigration m) noexcept {
  return m == StringMigration::NoMigration ? "NoMigration" : "ConvertToText";
}

struct LoadOptions {
  OnPartialLoad on_partial_load = OnPartialLoad::Error;
  storage::load::VerificationMode verification_mode = storage::load::VerificationMode::Check;
  StringMigration string_migration = StringMigration::NoMigration;
  // Borrowed for the load only; the caller keeps it.
  patches::patch_log::PatchLog* patch_log = nullptr;
  types::TextEncoding text_encoding = types::TextEncoding::UnicodeCodePoint;
  WaitingChanges waiting_changes = WaitingChanges::Queue;
  std::uint64_t memory_ceiling = storage::load_budget::kNoteCeilingBytes;

  std::string debug() const;
};

}  // namespace ambrel
