// The sentence the user sees for each export failure, printed after
// "ulno-decrypt: export failed: ". It names neither file nor system error: the
// export error carries only its variant (and an I/O class, which all four
// share one sentence).
#pragma once

#include <string>

#include "format/export_error.hpp"

namespace ulno_decrypt {

// The fixed sentence of the variant, without prefix or line feed.
std::string export_error_message(ulno_format::export_error::VaultExportError e);

}  // namespace ulno_decrypt
