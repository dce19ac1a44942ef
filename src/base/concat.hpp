// Joins text pieces into one string with a single allocation.
//
// Used for short messages and debug forms in place of chains of `+`. Besides
// sparing the temporaries, it keeps GCC 12 at -O3 from reading
// `"literal" + temporary_string` as an overlapping copy (-Wrestrict), a false
// report that stops a build with warnings as errors.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ulno::base {

template <typename... Pieces>
std::string concat(const Pieces&... pieces) {
  const std::string_view views[] = {std::string_view(pieces)...};
  std::size_t size = 0;
  for (std::string_view v : views) size += v.size();
  std::string out;
  out.reserve(size);
  for (std::string_view v : views) out.append(v);
  return out;
}

}  // namespace ulno::base
