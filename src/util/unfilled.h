// Buffers whose new room is left unwritten. A vector of bytes otherwise zeroes
// every byte it grows by; where whatever fills the buffer writes each byte
// anyway (a picture's pixels, an archive sized for its worst case), that is
// megabytes of wasted writes and pages touched for nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace util {

template <class T>
struct Unfilled : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = Unfilled<U>;
  };
  Unfilled() = default;
  template <class U>
  Unfilled(const Unfilled<U>&) noexcept {}
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
  }
};

using UnfilledBytes = std::vector<uint8_t, Unfilled<uint8_t>>;

}  // namespace util
