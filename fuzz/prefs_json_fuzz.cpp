// Fuzzes the preferences decoder: any bytes give a PrefsView or
// SingletonBlobError::Json, never a read outside the input. The value
// scanners and the marker finder are also run from an input-chosen cursor,
// since the decoder only ever reaches them at positions that parsed.
#include <cstddef>
#include <cstdint>

#include "protocol/prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace prefs = ulno_protocol::prefs;
  const ulno_protocol::Bytes in(data, size);
  (void)prefs::canonical_json_decode(in);

  if (size == 0) return 0;
  const std::size_t start = data[0] % (size + 1);
  std::size_t cursor = start;
  (void)prefs::find_top_level_marker(in, start, "\"k\":");
  (void)prefs::parse_optional_string_array_map_field(in, cursor, "\"k\":");
  (void)prefs::parse_optional_u64_map_field(in, cursor);
  (void)prefs::parse_optional_editor_layout(in, cursor);
  (void)prefs::parse_json_string(in.subspan(start));
  return 0;
}
