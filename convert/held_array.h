// An array that a reader fills as it goes, whose growth fails as a value the
// reader can report (not enough memory) rather than ending the program.
#ifndef WADRIX_CONVERT_HELD_ARRAY_H_
#define WADRIX_CONVERT_HELD_ARRAY_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <span>
#include <type_traits>

namespace wadrix {

/// Frees what malloc and realloc gave.
struct FreeMemory {
  void operator()(void* memory) const { std::free(memory); }
};

/// Elements of a plain type, in one block of memory that grows by doubling.
template <typename T>
struct HeldArray {
  static_assert(std::is_trivially_copyable_v<T>);
  std::unique_ptr<T[], FreeMemory> data;
  size_t size = 0;      // elements held
  size_t capacity = 0;  // elements the block has room for
};

/// The elements held, to read.
template <typename T>
std::span<const T> View(const HeldArray<T>& array) {
  return {array.data.get(), array.size};
}

/// Room for `count` more elements, at the end, which the caller fills and then
/// counts by adding to `size`; null when the memory cannot be had (the array
/// is then as it was). The room is at least `first_capacity` elements when
/// the array is still empty.
template <typename T>
T* MakeRoom(HeldArray<T>& array, size_t count, size_t first_capacity = 64) {
  if (array.capacity - array.size >= count) return array.data.get() + array.size;
  constexpr size_t kLimit = SIZE_MAX / sizeof(T) / 2;  // so that doubling cannot wrap
  if (array.size > kLimit || count > kLimit - array.size) return nullptr;
  size_t capacity = array.capacity == 0 ? std::max<size_t>(first_capacity, 1) : array.capacity;
  while (capacity - array.size < count) capacity *= 2;
  void* grown = std::realloc(array.data.get(), capacity * sizeof(T));
  if (grown == nullptr) return nullptr;
  array.data.release();
  array.data.reset(static_cast<T*>(grown));
  array.capacity = capacity;
  return array.data.get() + array.size;
}

}  // namespace wadrix

#endif  // WADRIX_CONVERT_HELD_ARRAY_H_
