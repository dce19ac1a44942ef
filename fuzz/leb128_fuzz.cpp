// Fuzzes the LEB128 readers in both modes.
//
// Properties checked on every input:
//  - whatever either mode accepts is at most 10 bytes long and lies inside
//    the input;
//  - Strict accepts only what Lenient accepts, with the same value and length;
//  - a Strict-accepted form is the shortest one, so re-encoding the value
//    gives back exactly the bytes read, and the size helpers agree;
//  - any Lenient-accepted value re-encodes to a form that Strict reads back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/bytes.hpp"

namespace {

using ulno::base::Bytes;
using ulno::base::LebMode;

void require(bool ok) {
  if (!ok) std::abort();
}

bool same_bytes(const std::vector<std::uint8_t>& a, Bytes b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

template <class Read, class Append, class Size>
void check(Bytes in, Read read, Append append, Size size) {
  const auto lenient = read(in, LebMode::Lenient);
  const auto strict = read(in, LebMode::Strict);
  if (lenient) require(lenient->len >= 1 && lenient->len <= 10 && lenient->len <= in.size());
  if (strict) {
    require(lenient && lenient->value == strict->value && lenient->len == strict->len);
    std::vector<std::uint8_t> out;
    append(out, strict->value);
    require(same_bytes(out, in.first(strict->len)));
    require(size(strict->value) == strict->len);
  }
  if (lenient) {
    std::vector<std::uint8_t> out;
    append(out, lenient->value);
    const auto again = read(Bytes(out), LebMode::Strict);
    require(again && again->value == lenient->value && again->len == out.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes in(data, size);
  check(in, ulno::base::read_uleb128, ulno::base::append_uleb128, ulno::base::uleb128_size);
  check(in, ulno::base::read_sleb128, ulno::base::append_sleb128, ulno::base::sleb128_size);
  return 0;
}
