#pragma once
// Storage for the large tables of a comparison: file texts, index arrays, key bytes.
// It is mapped straight from the system, asks for huge pages and grows by remapping:
// on many machines the first touch of a fresh page costs more than the work done
// on it, and huge pages cut that cost many times over.

#include <cstddef>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

namespace quellbrook {

// A growable byte area. Moving it hands the area over; copying is not offered.
class BigBuffer {
 public:
  BigBuffer() = default;
  BigBuffer(BigBuffer&& other) noexcept;
  BigBuffer& operator=(BigBuffer&& other) noexcept;
  BigBuffer(const BigBuffer&) = delete;
  BigBuffer& operator=(const BigBuffer&) = delete;
  ~BigBuffer();

  char* data() { return data_; }
  const char* data() const { return data_; }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  // Grows the capacity to at least `bytes`; throws std::bad_alloc.
  void reserve(std::size_t bytes);
  // Sets the size; new bytes are zero only when freshly mapped.
  void resize(std::size_t bytes);
  // Gives the area back to the system.
  void release();
  std::string_view view() const { return {data_, size_}; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// An array of trivially copyable values in a BigBuffer.
template <class T>
class BigArray {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  BigArray() = default;
  BigArray(BigArray&& other) noexcept
      : buffer_(std::move(other.buffer_)), count_(std::exchange(other.count_, 0)) {}
  BigArray& operator=(BigArray&& other) noexcept {
    buffer_ = std::move(other.buffer_);
    count_ = std::exchange(other.count_, 0);
    return *this;
  }

  void push_back(const T& value) {
    if ((count_ + 1) * sizeof(T) > buffer_.capacity()) grow(count_ + 1);
    std::memcpy(buffer_.data() + count_ * sizeof(T), &value, sizeof(T));
    ++count_;
  }
  T& operator[](std::size_t i) { return data()[i]; }
  const T& operator[](std::size_t i) const { return data()[i]; }
  T* data() { return reinterpret_cast<T*>(buffer_.data()); }
  const T* data() const { return reinterpret_cast<const T*>(buffer_.data()); }
  T* begin() { return data(); }
  T* end() { return data() + count_; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + count_; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  void reserve(std::size_t count) { buffer_.reserve(count * sizeof(T)); }
  // New elements are value-initialised.
  void resize(std::size_t count) {
    if (count > count_) {
      reserve(count);
      for (std::size_t i = count_; i < count; ++i) new (buffer_.data() + i * sizeof(T)) T{};
    }
    count_ = count;
  }
  // Empties the array and gives its memory back.
  void release() {
    buffer_.release();
    count_ = 0;
  }

 private:
  void grow(std::size_t count) {
    std::size_t bytes = buffer_.capacity() * 2 + 4096;
    if (bytes < count * sizeof(T)) bytes = count * sizeof(T);
    buffer_.reserve(bytes);
  }

  BigBuffer buffer_;
  std::size_t count_ = 0;
};

}  // namespace quellbrook
