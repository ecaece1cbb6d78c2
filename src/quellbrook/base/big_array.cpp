/*
 * Manages the single mapped area behind a BigBuffer. Growth goes through reserve, which maps the
 * first area and remaps later ones; resize only adds the new size. Unmapping needs the mapped
 * length, so data_ and capacity_ must always change together, and a moved-from buffer is left
 * empty.
 */
#include "quellbrook/base/big_array.h"

#include <new>
#include <utility>

#include "quellbrook/platform/platform.h"

namespace quellbrook {

namespace {

constexpr std::size_t SMALL_PAGE = 4096;
constexpr std::size_t HUGE_PAGE = std::size_t{2} << 20;

// Rounds up to a multiple of unit: 5,000 bytes with a unit of 4,096 give 8,192.
std::size_t round_up(std::size_t bytes, std::size_t unit) {
  return (bytes + unit - 1) / unit * unit;
}

}  // namespace

BigBuffer::BigBuffer(BigBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

BigBuffer& BigBuffer::operator=(BigBuffer&& other) noexcept {
  // Without this test a self-move would unmap the area it is about to keep.
  if (this != &other) {
    platform::unmap_memory(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

BigBuffer::~BigBuffer() { platform::unmap_memory(data_, capacity_); }

void BigBuffer::reserve(std::size_t bytes) {
  if (bytes <= capacity_) return;
  // Big buffers grow in huge-page steps: first touches of small pages are slow.
  std::size_t wanted = round_up(bytes, bytes >= HUGE_PAGE ? HUGE_PAGE : SMALL_PAGE);
  void* area = data_ == nullptr ? platform::map_memory(wanted)
                                : platform::remap_memory(data_, capacity_, wanted);
  // The members change only after this check, so a failed request leaves them as they were.
  if (area == nullptr) throw std::bad_alloc();
  data_ = static_cast<char*>(area);
  capacity_ = wanted;
}

void BigBuffer::resize(std::size_t bytes) {
  reserve(bytes);
  size_ = bytes;
}

void BigBuffer::release() {
  platform::unmap_memory(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace quellbrook
