// Raw DEFLATE compression for test fixtures (the program itself only
// inflates).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

namespace ulno_test {

// The raw DEFLATE stream (no zlib header) of `in`.
inline std::vector<std::uint8_t> raw_deflate(std::span<const std::uint8_t> in, int level = 6) {
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(in.size())));
  zs.next_in = const_cast<Bytef*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  out.resize(rc == Z_STREAM_END ? zs.total_out : 0);
  deflateEnd(&zs);
  return out;
}

}  // namespace ulno_test
