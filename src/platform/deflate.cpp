#include "platform/deflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <stdexcept>

#include "platform/cancel.hpp"
#include "platform/memory_account.hpp"

namespace ulno::platform {

namespace {

constexpr std::size_t kFirstChunk = std::size_t{64} << 10;
// The most bytes one call into zlib produces: between calls the cancel flag
// is polled (a few milliseconds apart).
constexpr std::size_t kStep = std::size_t{4} << 20;

// Owns a z_stream set up for raw inflate and releases it on every path.
class RawInflater {
 public:
  RawInflater() noexcept { ok_ = inflateInit2(&zs_, -15) == Z_OK; }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;
  ~RawInflater() {
    if (ok_) inflateEnd(&zs_);
  }
  bool ok() const noexcept { return ok_; }
  z_stream& stream() noexcept { return zs_; }

 private:
  z_stream zs_{};
  bool ok_ = false;
};

IoError too_large() {
  return IoError::of_kind(IoKind::Other, "inflated data too large");
}
IoError out_of_memory() {
  return IoError::of_kind(IoKind::Other, "out of memory");
}
IoError cancelled() {
  return IoError::of_kind(IoKind::Other, "cancelled");
}

// Adapters over the two output buffers: take room for `size` bytes in all
// (the contents moved at most once), grow to `size` within that room (false
// when out of memory), and cut back.
// Runs `step`, a vector's reserve or resize: false when memory ran out.
template <class Step>
bool or_out_of_memory(Step&& step) noexcept {
  try {
    step();
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}
bool reserve(std::vector<std::uint8_t>& out, std::size_t size) noexcept {
  return or_out_of_memory([&] { out.reserve(size); });
}
bool reserve(GrowableBytes& out, std::size_t size) noexcept {
  return out.reserve(size);
}
bool grow(std::vector<std::uint8_t>& out, std::size_t size) noexcept {
  return or_out_of_memory([&] { out.resize(size); });
}
bool grow(GrowableBytes& out, std::size_t size) noexcept {
  return out.resize(size);
}
void cut(std::vector<std::uint8_t>& out, std::size_t size) noexcept {
  out.resize(size);
}
void cut(GrowableBytes& out, std::size_t size) noexcept {
  out.resize(size);
}

template <class Out>
std::expected<std::size_t, IoError> inflate_into(std::span<const std::uint8_t> in, Out& out,
                                                 std::size_t limit) {
  const std::size_t base = out.size();
  RawInflater inf;
  if (!inf.ok()) return std::unexpected(out_of_memory());
  z_stream& zs = inf.stream();

  auto fail = [&](IoError e) {
    cut(out, base);
    return std::unexpected(e);
  };
  std::size_t produced = 0;
  std::size_t consumed = 0;
  // A first guess of a few times the input; doubled while the stream goes
  // on. The room for it is taken at once (so the bytes already inflated
  // move at most once per doubling), but the output grows into it a step
  // at a time: what a vector clears as it grows is cleared between polls.
  std::size_t want = std::min(limit, std::max(kFirstChunk, std::min(in.size(), limit / 4) * 4));
  std::size_t reserved = 0;
  for (bool first = true;; first = false) {
    if (!first && cancel_requested()) return fail(cancelled());
    // produced <= limit here. With nothing left below the limit, room for
    // one byte shows whether the stream goes on past it.
    const std::size_t left = limit - produced;
    std::size_t room = std::min({want > produced ? want - produced : 1, left, kStep});
    if (room == 0) room = 1;
    if (reserved < produced + room) {
      reserved = std::max(want, produced + room);
      if (!reserve(out, base + reserved)) return fail(out_of_memory());
    }
    if (!grow(out, base + produced + room)) return fail(out_of_memory());

    zs.next_in = const_cast<Bytef*>(in.data() + consumed);
    zs.avail_in = static_cast<uInt>(std::min<std::size_t>(in.size() - consumed, UINT_MAX));
    zs.next_out = out.data() + base + produced;
    zs.avail_out = static_cast<uInt>(room);
    const uInt in_before = zs.avail_in;
    const uInt out_before = zs.avail_out;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    consumed += in_before - zs.avail_in;
    produced += out_before - zs.avail_out;

    if (produced > limit) return fail(too_large());
    if (rc == Z_STREAM_END) break;
    if (rc == Z_MEM_ERROR) return fail(out_of_memory());
    if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_STREAM_ERROR) {
      return fail(IoError::of_kind(IoKind::InvalidData, "corrupt deflate stream"));
    }
    // Z_OK or Z_BUF_ERROR with output room left: the input is all taken and
    // the stream wants more, so it was cut short.
    if (zs.avail_out != 0 && consumed == in.size()) {
      return fail(IoError::of_kind(IoKind::UnexpectedEof, "deflate stream ends early"));
    }
    if (produced == want) want = want > limit / 2 ? limit : want * 2;
  }
  cut(out, base + produced);
  return produced;
}

}  // namespace

GrowableBytes& GrowableBytes::operator=(GrowableBytes&& o) noexcept {
  if (this != &o) {
    memory_account::give_back(cap_);
    std::free(data_);
    data_ = std::exchange(o.data_, nullptr);
    size_ = std::exchange(o.size_, 0);
    cap_ = std::exchange(o.cap_, 0);
  }
  return *this;
}

GrowableBytes::~GrowableBytes() {
  memory_account::give_back(cap_);
  std::free(data_);
}

bool GrowableBytes::reserve(std::size_t n) noexcept {
  if (n <= cap_) return true;
  if (!memory_account::take(n - cap_)) return false;
  void* p = std::realloc(data_, n);
  if (p == nullptr) {
    memory_account::give_back(n - cap_);
    return false;
  }
  data_ = static_cast<std::uint8_t*>(p);
  cap_ = n;
  return true;
}

bool GrowableBytes::resize(std::size_t n) noexcept {
  if (!reserve(n)) return false;
  size_ = n;
  return true;
}

void GrowableBytes::shrink_to_fit() noexcept {
  if (size_ == cap_ || size_ == 0) return;
  if (void* p = std::realloc(data_, size_)) {
    memory_account::give_back(cap_ - size_);
    data_ = static_cast<std::uint8_t*>(p);
    cap_ = size_;
  }
}

std::expected<std::size_t, IoError> inflate_raw(std::span<const std::uint8_t> in,
                                                std::vector<std::uint8_t>& out, std::size_t limit) {
  return inflate_into(in, out, limit);
}

std::expected<std::size_t, IoError> inflate_raw(std::span<const std::uint8_t> in,
                                                GrowableBytes& out, std::size_t limit) {
  return inflate_into(in, out, limit);
}

}  // namespace ulno::platform
