// The key record: the "key" text as the client decodes it (base64 into the zeroed buffer,
// descrambled, read), and a record's bytes read directly. A record that reads builds again into
// the same application id and groups.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/key_record.h"
#include "fuzz_check.h"

using namespace orvanel;
using config::kKeyRecordSize;
using Record = std::span<const uint8_t, kKeyRecordSize>;

namespace {

void CheckInvariants(const config::KeyRecord& key) {
  FUZZ_CHECK(key.app_id != 0);
  FUZZ_CHECK(!key.groups.empty() && key.groups.size() <= 30);
  size_t addresses = 0;
  for (const std::vector<uint32_t>& group : key.groups) {
    FUZZ_CHECK(!group.empty());
    addresses += group.size();
  }
  FUZZ_CHECK(addresses <= 500);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string why;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (std::optional<config::KeyRecord> key = config::DecodeKeyText(text, &why)) {
    CheckInvariants(*key);
  }

  // The same bytes as a record that is already descrambled (zero-padded to its size): the
  // scrambling would otherwise hide every structure from the fuzzer.
  std::vector<uint8_t> record(kKeyRecordSize, 0);
  std::copy_n(data, std::min(size, kKeyRecordSize), record.begin());
  std::optional<config::KeyRecord> key =
      config::ReadKeyRecord(Record(record.data(), kKeyRecordSize), &why);
  if (!key) return 0;
  CheckInvariants(*key);

  std::optional<std::vector<uint8_t>> built =
      config::BuildScrambledRecord(*key, 0x1122334455667788ull, &why);
  FUZZ_CHECK(built && built->size() == kKeyRecordSize);
  config::DescrambleRecord(std::span<uint8_t, kKeyRecordSize>(built->data(), kKeyRecordSize));
  std::optional<config::KeyRecord> again =
      config::ReadKeyRecord(Record(built->data(), kKeyRecordSize), &why);
  FUZZ_CHECK(again && again->app_id == key->app_id && again->groups == key->groups);
  return 0;
}
