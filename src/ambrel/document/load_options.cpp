// The debug form of the load options.
#include "ambrel/document/load_options.hpp"

#include "base/concat.hpp"

namespace ambrel {

// Builds a single line listing the fields in declaration order up to waiting_changes;
// memory_ceiling is left out of the text.
std::string LoadOptions::debug() const {
  // The patch log is shown only by whether one is attached, so two options differing only in which
  // log they borrow print the same.
  return ulno::base::concat("LoadOptions { on_partial_load: ", ambrel::debug(on_partial_load),
                            ", verification_mode: ", storage::load::debug(verification_mode),
                            ", string_migration: ", ambrel::debug(string_migration),
                            ", patch_log: ", patch_log != nullptr ? "Some(PatchLog)" : "None",
                            ", text_encoding: ", text_encoding.debug(),
                            ", waiting_changes: ", ambrel::debug(waiting_changes), " }");
}

}  // namespace ambrel
