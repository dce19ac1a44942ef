// Fuzzes the singleton-blob decoders (vault.prefs and vault.attachments)
// with the fixed key and account hash of the committed seeds.
#include <cstddef>
#include <cstdint>

#include "protocol/attachments_catalog.hpp"
#include "protocol/prefs.hpp"
#include "support/fuzz_keys.hpp"

namespace fk = ulno_test::fuzz_keys;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ulno_protocol::Bytes in(data, size);
  (void)ulno_protocol::prefs::decode_prefs_blob(fk::kFuzzSingletonKey, fk::kFuzzAccountHash, in);
  (void)ulno_protocol::attachments_catalog::read_or_empty(fk::kFuzzSingletonKey,
                                                          fk::kFuzzAccountHash, in);
  return 0;
}
