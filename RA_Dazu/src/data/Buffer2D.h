// Buffer2D: a width x height named buffer of one element type, handed on through its ready flag.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "data/UE_Buffer.h"

// A reader gave up waiting for a buffer that its producer never marked ready.
class BufferNotReady : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

class Buffer2D : public UE_Buffer_Internal {
public:
  // Largest buffer a description may ask for.
  static constexpr int64_t kMaxBytes = int64_t(1) << 30;

  // Storage is left uninitialised and the buffer not ready. Throws std::invalid_argument for a
  // negative size, an invalid type code or more than kMaxBytes.
  Buffer2D(int64_t width, int64_t height, int32_t type);
  // Bytes of a buffer of that description; throws std::invalid_argument as the constructor does.
  static int64_t SizeFor(int64_t width, int64_t height, int32_t type);
  ~Buffer2D() override;
  Buffer2D(const Buffer2D&) = delete;
  Buffer2D& operator=(const Buffer2D&) = delete;

  // Waits for the ready flag, at most ReadyWaitLimit(); then logs and throws BufferNotReady.
  void* Data() override;
  void* DataNoWait() override { return data_.get(); }
  const void* DataNoWait() const override { return data_.get(); }
  void SetReady() override { ready_.store(true, std::memory_order_release); }
  void ClearReady() override { ready_.store(false, std::memory_order_release); }
  bool IsReady() const override { return ready_.load(std::memory_order_acquire); }
  int64_t Size() const override { return size_; }
  int64_t Width() const override { return width_; }
  int64_t Height() const override { return height_; }
  int32_t Type() const override { return type_; }

  // How long Data() waits for a producer; the same for every buffer of the process.
  static std::chrono::milliseconds ReadyWaitLimit();
  static void SetReadyWaitLimit(std::chrono::milliseconds limit);

private:
  int64_t size_;
  int64_t width_;
  int64_t height_;
  std::unique_ptr<uint8_t[]> data_;
  std::atomic<bool> ready_{false};
  int32_t type_;
};
