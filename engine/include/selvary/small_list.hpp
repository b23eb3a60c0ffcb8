/*
 * Keeps up to N values in a fixed array with a count of how many are in use, so adding or removing
 * at the end only touches that count and one slot. Callers must stay within N and must not read or
 * remove from an empty list.
 */
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>

namespace selvary {

// A list of at most N values stored inline, so that turns and dice copy
// without touching the heap.
template <typename T, std::size_t N>
class SmallList {
 public:
  constexpr SmallList() = default;
  constexpr SmallList(std::initializer_list<T> values) {
    for (const T& value : values) push_back(value);
  }

  constexpr void push_back(const T& value) { items_[size_++] = value; }
  constexpr void pop_back() { --size_; }
  // Old values stay in the array beyond size_ until later pushes overwrite them.
  constexpr void clear() { size_ = 0; }
  constexpr void eraseAt(std::size_t index) {
    // Closes the gap and keeps the order: erasing index 0 of {2, 5} leaves {5}.
    for (std::size_t i = index + 1; i < size_; ++i) items_[i - 1] = items_[i];
    --size_;
  }

  constexpr std::size_t size() const { return size_; }
  constexpr bool empty() const { return size_ == 0; }
  static constexpr std::size_t capacity() { return N; }

  constexpr T& operator[](std::size_t index) { return items_[index]; }
  constexpr const T& operator[](std::size_t index) const { return items_[index]; }
  constexpr const T& front() const { return items_[0]; }
  constexpr const T& back() const { return items_[size_ - 1]; }
  constexpr T* begin() { return items_.data(); }
  constexpr T* end() { return items_.data() + size_; }
  constexpr const T* begin() const { return items_.data(); }
  constexpr const T* end() const { return items_.data() + size_; }

  friend constexpr bool operator==(const SmallList& a, const SmallList& b) {
    if (a.size_ != b.size_) return false;
    // Only the used part counts, since leftovers of removed values may differ between equal lists.
    for (std::size_t i = 0; i < a.size_; ++i) {
      if (!(a.items_[i] == b.items_[i])) return false;
    }
    return true;
  }

 private:
  std::array<T, N> items_{};
  std::size_t size_ = 0;
};

}  // namespace selvary
