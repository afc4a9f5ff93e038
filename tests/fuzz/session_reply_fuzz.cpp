// The node's reply to a session request: 148 bytes masked with the traffic key of the node's
// greeting. The request decoder (the node's side, which the lab uses) is fed the same way.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "api/cipher.h"
#include "base/bytes.h"
#include "fuzz_check.h"
#include "relay/session_wire.h"

using namespace orvanel;
using relay::kSessionReplySize;
using relay::kSessionRequestSize;

namespace {

// With `fix` the length field and checksum are made right, so that the fields behind them are
// reached as well.
template <size_t N>
void MakeIntact(std::array<uint8_t, N>& record) {
  record[0] = static_cast<uint8_t>(N);
  record[1] = static_cast<uint8_t>(N >> 8);
  StoreLe32(record.data() + 4, relay::RecordChecksum(record));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 + 8 + kSessionReplySize) return 0;
  // A flag byte, the traffic key, then the masked reply as it came from the node.
  const bool fix = (data[0] & 1) != 0;
  const api::TrafficKey key{LoadLe32(data + 1), LoadLe32(data + 5)};
  std::array<uint8_t, kSessionReplySize> reply;
  std::copy_n(data + 9, kSessionReplySize, reply.begin());
  if (api::Unmask(reply.data(), reply.size(), key)) {
    if (fix) MakeIntact(reply);
    std::optional<relay::SessionReply> decoded = relay::DecodeSessionReply(reply);
    if (fix) FUZZ_CHECK(decoded.has_value());
    if (decoded) {
      FUZZ_CHECK(decoded->message.size() <= 72);
      std::optional<relay::SessionReply> again =
          relay::DecodeSessionReply(relay::EncodeSessionReply(*decoded));
      FUZZ_CHECK(again && again->status == decoded->status && again->message == decoded->message);
    }
  }

  std::array<uint8_t, kSessionRequestSize> request;
  std::copy_n(data + 9, kSessionRequestSize, request.begin());
  if (fix) MakeIntact(request);
  std::optional<relay::SessionRequest> decoded = relay::DecodeSessionRequest(request);
  if (fix) FUZZ_CHECK(decoded.has_value());
  if (decoded) FUZZ_CHECK(decoded->client_md5.size() == 32 && decoded->build_version.size() <= 32);
  return 0;
}
