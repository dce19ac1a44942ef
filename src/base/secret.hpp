// Wiping containers for secrets: credentials, keys and decrypted plaintexts.
//
// `Zeroizing<T>` is a move-only growable buffer of trivially copyable T that
// overwrites its used elements and then its whole capacity with zeros before
// it releases memory (on destruction, on growth, on clear and on move-assign).
// `SecretBytes` is the byte form; `Key32` a fixed 32-byte key. Neither is
// ever copied implicitly: use `clone()` where a second copy is truly needed.
// An empty buffer owns no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ulno::base {

// Overwrites [p, p+n) with zeros in a way the compiler may not elide.
void secure_wipe(void* p, std::size_t n) noexcept;

template <class T>
requires std::is_trivially_copyable_v<T>
class Zeroizing {
 public:
  Zeroizing() noexcept = default;
  // n value-initialised (zero) elements.
  explicit Zeroizing(std::size_t n) { resize(n); }
  explicit Zeroizing(std::span<const T> src) { append(src); }
  Zeroizing(const Zeroizing&) = delete;
  Zeroizing& operator=(const Zeroizing&) = delete;
  Zeroizing(Zeroizing&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        cap_(std::exchange(o.cap_, 0)) {}
  Zeroizing& operator=(Zeroizing&& o) noexcept {
    if (this != &o) {
      release();
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      cap_ = std::exchange(o.cap_, 0);
    }
    return *this;
  }
  ~Zeroizing() { release(); }

  Zeroizing clone() const { return Zeroizing(span()); }

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  std::size_t capacity() const noexcept { return cap_; }
  bool empty() const noexcept { return size_ == 0; }
  T& operator[](std::size_t i) noexcept { return data_[i]; }
  const T& operator[](std::size_t i) const noexcept { return data_[i]; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  const T* begin() const noexcept { return data_; }
  const T* end() const noexcept { return data_ + size_; }
  std::span<T> span() noexcept { return {data_, size_}; }
  std::span<const T> span() const noexcept { return {data_, size_}; }

  // Grows the capacity to at least n, wiping the old block after the copy.
  // A size that cannot be allocated throws std::bad_alloc, as new does.
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_alloc();
    T* fresh = static_cast<T*>(::operator new(n * sizeof(T)));
    if (size_ != 0) std::memcpy(fresh, data_, size_ * sizeof(T));
    std::size_t keep = size_;
    release();
    data_ = fresh;
    size_ = keep;
    cap_ = n;
  }
  // New elements are zero; dropped elements are wiped.
  void resize(std::size_t n) {
    if (n > cap_) reserve(n);
    if (n > size_) {
      std::memset(static_cast<void*>(data_ + size_), 0, (n - size_) * sizeof(T));
    } else if (n < size_) {
      secure_wipe(data_ + n, (size_ - n) * sizeof(T));
    }
    size_ = n;
  }
  void push_back(const T& v) {
    if (size_ == cap_) reserve(cap_ < 8 ? 8 : cap_ * 2);
    data_[size_++] = v;
  }
  void append(std::span<const T> src) {
    if (src.empty()) return;
    if (src.size() > cap_ - size_) reserve(size_ + (src.size() > size_ ? src.size() : size_));
    std::memcpy(static_cast<void*>(data_ + size_), src.data(), src.size() * sizeof(T));
    size_ += src.size();
  }
  // Grows the size by n and has fill(std::span<T>) write the n new elements,
  // which are not initialised before the call: fill must write every one.
  // Saves the zeroing pass of resize() when the bytes are produced in place
  // (the envelope opener decrypts straight into its plaintext buffer).
  template <class Fill>
  void append_for_overwrite(std::size_t n, Fill&& fill) {
    if (n == 0) return;
    if (n > std::numeric_limits<std::size_t>::max() - size_) throw std::bad_alloc();
    if (n > cap_ - size_) reserve(size_ + n);
    fill(std::span<T>(data_ + size_, n));
    size_ += n;
  }
  // Wipes and frees everything.
  void clear() noexcept { release(); }

 private:
  void release() noexcept {
    if (data_ != nullptr) {
      secure_wipe(data_, cap_ * sizeof(T));
      ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = 0;
    cap_ = 0;
  }

  T* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t cap_ = 0;
};

using SecretBytes = Zeroizing<std::uint8_t>;

// The bytes of a secret buffer read as text (no UTF-8 check).
inline std::string_view as_text(const SecretBytes& b) noexcept {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline std::span<const std::uint8_t> as_bytes(std::string_view s) noexcept {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A 32-byte key, wiped on destruction and when moved from.
class Key32 {
 public:
  static constexpr std::size_t kSize = 32;
  Key32() noexcept { bytes_.fill(0); }
  explicit Key32(std::span<const std::uint8_t, kSize> src) noexcept {
    std::memcpy(bytes_.data(), src.data(), kSize);
  }
  Key32(const Key32&) = delete;
  Key32& operator=(const Key32&) = delete;
  Key32(Key32&& o) noexcept : bytes_(o.bytes_) { o.wipe(); }
  Key32& operator=(Key32&& o) noexcept {
    if (this != &o) {
      bytes_ = o.bytes_;
      o.wipe();
    }
    return *this;
  }
  ~Key32() { wipe(); }

  Key32 clone() const noexcept { return Key32(std::span<const std::uint8_t, kSize>(bytes_)); }
  void wipe() noexcept { secure_wipe(bytes_.data(), kSize); }

  std::uint8_t* data() noexcept { return bytes_.data(); }
  const std::uint8_t* data() const noexcept { return bytes_.data(); }
  std::span<std::uint8_t, kSize> span() noexcept { return bytes_; }
  std::span<const std::uint8_t, kSize> span() const noexcept { return bytes_; }

 private:
  std::array<std::uint8_t, kSize> bytes_;
};

}  // namespace ulno::base
