// Fuzzes the vault.meta parsers (ULV1, NTV5, NTV6 and the dispatcher). They
// must return a value or ProtocolError::Malformed for any bytes.
#include <cstddef>
#include <cstdint>

#include "protocol/vault_meta.hpp"
#include "protocol/vault_meta_v0_2.hpp"

namespace vm = ulno_protocol::vault_meta;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const ulno_protocol::Bytes in(data, size);
  (void)vm::parse_vault_meta_any(in);
  (void)vm::parse_vault_meta(in);
  (void)vm::parse_vault_meta_v0_2(in);
  (void)vm::parse_vault_meta_ntv6(in);
  return 0;
}
