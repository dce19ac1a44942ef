// The load options' debug forms: each enum value by name, and the options
// with their six fields in declaration order.
#include "ambrel/document/load_options.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ambrel/document/patches/patch_log.hpp"
#include "ambrel/storage_format/storage/load/verification_mode.hpp"
#include "ambrel/values/types.hpp"

namespace ambrel {
namespace ambrel_load_options_test {

using patches::patch_log::PatchLog;
using storage::load::VerificationMode;
using types::TextEncoding;

// Each case pairs a debug string with the text it must equal: first the enum values one by one,
// then whole option sets, defaulted, fully changed, and partly given.
TEST(LoadOptions, DebugForms) {
  // An active log, so the fully changed options show patch_log as Some(PatchLog); a null pointer
  // shows as None.
  PatchLog log(true);
  // Positional: the values must follow the fields' declaration order, which the expected strings
  // below repeat, so reordering the struct changes what these lines set.
  const LoadOptions all_changed{OnPartialLoad::Ignore,          VerificationMode::DontCheck,
                                StringMigration::ConvertToText, &log,
                                TextEncoding::Utf16CodeUnit,    WaitingChanges::Error};
  // Five values only, so waiting_changes keeps its default, Queue, as its expected string shows.
  const LoadOptions graphemes{OnPartialLoad::Error, VerificationMode::Check,
                              StringMigration::NoMigration, nullptr, TextEncoding::GraphemeCluster};
  const struct {
    std::string got, want;
  } cases[] = {
      {std::string(debug(OnPartialLoad::Ignore)), "Ignore"},
      {std::string(debug(OnPartialLoad::Error)), "Error"},
      {std::string(debug(StringMigration::NoMigration)), "NoMigration"},
      {std::string(debug(StringMigration::ConvertToText)), "ConvertToText"},
      {std::string(debug(WaitingChanges::Queue)), "Queue"},
      {std::string(debug(WaitingChanges::Error)), "Error"},
      {LoadOptions{}.debug(),
       "LoadOptions { on_partial_load: Error, verification_mode: Check, string_migration: "
       "NoMigration, patch_log: None, text_encoding: UnicodeCodePoint, waiting_changes: Queue }"},
      {all_changed.debug(),
       "LoadOptions { on_partial_load: Ignore, verification_mode: DontCheck, string_migration: "
       "ConvertToText, patch_log: Some(PatchLog), text_encoding: Utf16CodeUnit, waiting_changes: "
       "Error }"},
      {graphemes.debug(),
       "LoadOptions { on_partial_load: Error, verification_mode: Check, string_migration: "
       "NoMigration, patch_log: None, text_encoding: GraphemeCluster, waiting_changes: Queue }"},
  };
  // Comparing strings lets a mismatch print both forms.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace ambrel_load_options_test
}  // namespace ambrel
