/*
 * Reads the ring in at most two block copies, split where the storage wraps.
 */
#include "ltc/SampleRing.h"

#include <algorithm>

namespace vq {

SampleRing::SampleRing(std::size_t capacity)
    : data_(std::make_unique<float[]>(capacity)), capacity_(capacity) {}

void SampleRing::pop(float* out, std::size_t count) {
    // Asking for more than is stored leaves the rest of `out` unwritten.
    count = std::min(count, size_);
    // Capacity 8, head_ 6, count 5: copies 2, then 3 from the start.
    const std::size_t first = std::min(count, capacity_ - head_);
    std::copy_n(data_.get() + head_, first, out);
    std::copy_n(data_.get(), count - first, out + first);
    head_ = (head_ + count) % capacity_;
    size_ -= count;
}

}  // namespace vq
