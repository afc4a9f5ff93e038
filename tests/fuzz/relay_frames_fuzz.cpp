// Frames from a defense node, gathered as the relay gathers them: the node's bytes arrive in
// pieces of any size, whole frames are handed on in pieces of any size. What is handed on must
// be the payloads of the frames the stream holds, in order, and a length outside 5..1024 must
// end the stream exactly at its header.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_check.h"
#include "relay/session_wire.h"

using namespace orvanel;

namespace {

// The payloads a stream holds and where it breaks, read the plain way.
struct Expected {
  std::vector<uint8_t> payloads;
  bool broken = false;
};

Expected ReadStream(std::span<const uint8_t> stream) {
  Expected expected;
  size_t pos = 0;
  while (stream.size() - pos >= relay::kFrameHeaderSize) {
    const size_t length = stream[pos] | stream[pos + 1] << 8;
    if (length < relay::kMinFrameSizeFromNode || length > relay::kMaxFrameSize) {
      expected.broken = true;
      break;
    }
    if (stream.size() - pos < length) break;
    expected.payloads.insert(expected.payloads.end(), stream.begin() + pos + 4,
                             stream.begin() + pos + length);
    pos += length;
  }
  return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  // The first half of the input sizes the pieces; the rest is the node's stream.
  std::vector<uint8_t> sizes = input.ConsumeBytes<uint8_t>(input.remaining_bytes() / 2);
  const std::vector<uint8_t> stream = input.ConsumeRemainingBytes<uint8_t>();
  const Expected expected = ReadStream(stream);

  relay::FrameGatherer frames;
  std::vector<uint8_t> handed_on;
  size_t pos = 0;
  size_t next_size = 0;
  auto piece_size = [&](size_t most) {
    const size_t wanted = sizes.empty() ? most : 1 + sizes[next_size++ % sizes.size()] * 4;
    return std::min(wanted, most);
  };
  bool broken = false;
  while (!broken) {
    if (!frames.complete()) {
      const std::span<uint8_t> room = frames.Room();
      FUZZ_CHECK(!room.empty() && room.size() <= relay::kMaxFrameSize);
      const size_t count = piece_size(std::min(room.size(), stream.size() - pos));
      if (count == 0) break;  // the node has sent everything
      std::copy_n(stream.begin() + pos, count, room.begin());
      pos += count;
      broken = !frames.Received(count);
      continue;
    }
    const std::span<const uint8_t> payload = frames.Payload();
    FUZZ_CHECK(!payload.empty() &&
               payload.size() <= relay::kMaxFrameSize - relay::kFrameHeaderSize);
    const size_t count = piece_size(payload.size());
    handed_on.insert(handed_on.end(), payload.begin(), payload.begin() + count);
    frames.HandedOn(count);
  }

  FUZZ_CHECK(broken == expected.broken);
  FUZZ_CHECK(handed_on == expected.payloads);
  return 0;
}
