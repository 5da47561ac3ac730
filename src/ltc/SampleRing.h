#pragma once

#include <cstddef>
#include <memory>

namespace vq {

// A FIFO of float samples in storage sized once at construction, so that the
// real-time render path never allocates. Not synchronised: its owner guards it.
class SampleRing {
  public:
    explicit SampleRing(std::size_t capacity);

    std::size_t size() const { return size_; }
    std::size_t space() const { return capacity_ - size_; }

    // Appends one sample; false (and nothing stored) when full.
    bool push(float sample) {
        if (size_ == capacity_) {
            return false;
        }
        data_[tail_] = sample;
        tail_ = tail_ + 1 == capacity_ ? 0 : tail_ + 1;
        ++size_;
        return true;
    }
    // Moves the first `count` samples (count <= size()) into `out`.
    void pop(float* out, std::size_t count);
    void clear() {
        head_ = 0;
        tail_ = 0;
        size_ = 0;
    }

  private:
    std::unique_ptr<float[]> data_;
    std::size_t capacity_;
    std::size_t head_ = 0;  // next sample to pop
    std::size_t tail_ = 0;  // next free slot
    std::size_t size_ = 0;
};

}  // namespace vq
