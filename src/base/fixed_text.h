#pragma once
// A text in a fixed-size, zero-initialised field, always NUL-terminated within the field.

#include <cstddef>
#include <cstring>
#include <string_view>

namespace orvanel {

template <size_t N>
class FixedText {
 public:
  static constexpr size_t kCapacity = N;

  // Stores `text` when it fits with its terminator (at most N - 1 bytes); otherwise leaves the
  // field unchanged and returns false.
  bool Assign(std::string_view text) {
    if (text.size() >= N) return false;
    std::memset(data_, 0, N);
    std::memcpy(data_, text.data(), text.size());
    return true;
  }

  void Clear() { std::memset(data_, 0, N); }
  const char* c_str() const { return data_; }
  std::string_view view() const { return {data_, std::strlen(data_)}; }
  bool empty() const { return data_[0] == '\0'; }
  // The whole field, terminator and zero padding included.
  const char* field() const { return data_; }

 private:
  char data_[N] = {};
};

}  // namespace orvanel
