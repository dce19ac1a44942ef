// Fuzzes the attachments-catalog JSON reader: any bytes give a catalog or
// SingletonBlobError::Json, within the nesting bound and the input's bounds.
#include <cstddef>
#include <cstdint>

#include "protocol/attachments_catalog.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)ulno_protocol::attachments_catalog::canonical_json_decode(ulno_protocol::Bytes(data, size));
  return 0;
}
