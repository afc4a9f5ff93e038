// The update server's answer as the download takes it: the status and the announced length,
// then the body in pieces, into the temporary file beside the client.
//
// This program defines platform::HttpGet itself, so the linker takes it instead of the libcurl
// transfer in the core library, and no network is involved: the fuzzer plays the answer the way
// the transfer hands it on (the head once, then body pieces of at most 8192 bytes; a refusal
// ends it). The client's path does not exist, so a complete download is reported and then fails
// to be swapped in: nothing is ever started.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <fuzzer/FuzzedDataProvider.h>

#include "config/md5.h"
#include "fuzz_check.h"
#include "platform/files.h"
#include "platform/http.h"
#include "update/self_update.h"

using namespace orvanel;

namespace {

// The transfer hands the body on in pieces of at most this many bytes.
constexpr size_t kLargestPiece = 8192;

// The answer of the current run.
struct Answer {
  int status = 200;
  std::optional<uint64_t> content_length;
  std::vector<uint8_t> body;
  std::vector<size_t> pieces;  // sizes of the pieces the body arrives in, 1..8192
};
Answer g_answer;

// The client's folder, removed when the run ends.
struct TemporaryFolder {
  TemporaryFolder() {
    path = (std::filesystem::temp_directory_path() / "orvanel-fuzz-update-XXXXXX").string();
    FUZZ_CHECK(mkdtemp(path.data()) != nullptr);
  }
  ~TemporaryFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

const std::string& Folder() {
  static const TemporaryFolder folder;
  return folder.path;
}

Answer ReadAnswer(FuzzedDataProvider& input) {
  Answer answer;
  answer.status = input.ConsumeBool() ? 200 : input.ConsumeIntegralInRange<int>(100, 599);
  // Lengths around the bounds of an update are the interesting ones.
  switch (input.ConsumeIntegralInRange<int>(0, 4)) {
    case 0:  // no Content-Length
      break;
    case 1:
      answer.content_length = input.ConsumeIntegralInRange<uint64_t>(0, 16);
      break;
    case 2:
      answer.content_length =
          update::kSmallestUpdate - 4 + input.ConsumeIntegralInRange<uint64_t>(0, 24576);
      break;
    case 3:
      answer.content_length =
          update::kLargestUpdate - 2 + input.ConsumeIntegralInRange<uint64_t>(0, 4);
      break;
    default:
      answer.content_length = input.ConsumeIntegral<uint64_t>();
      break;
  }
  // The body: as long as announced or not, its bytes a pattern taken from the input.
  const size_t announced = answer.content_length.value_or(0) < (1u << 20)
                               ? static_cast<size_t>(answer.content_length.value_or(0))
                               : 1u << 16;
  const size_t length = input.ConsumeBool()
                            ? announced
                            : input.ConsumeIntegralInRange<size_t>(0, announced + 9000);
  const std::vector<uint8_t> pattern = input.ConsumeBytes<uint8_t>(64);
  answer.body.resize(length);
  for (size_t i = 0; i < length; ++i) {
    answer.body[i] = pattern.empty() ? static_cast<uint8_t>(i) : pattern[i % pattern.size()];
  }
  for (size_t given = 0; given < length;) {
    const size_t piece = input.remaining_bytes() > 0
                             ? input.ConsumeIntegralInRange<size_t>(1, kLargestPiece)
                             : kLargestPiece;
    answer.pieces.push_back(piece);
    given += piece;
  }
  return answer;
}

}  // namespace

namespace orvanel::platform {

HttpOutcome HttpGet(const HttpRequest& request, HttpReceiver& receiver) {
  FUZZ_CHECK(request.host == "10.0.0.1" && request.port == 8080 && request.path == "client");
  if (!receiver.OnHead(g_answer.status, g_answer.content_length)) return HttpOutcome::kStopped;
  std::span<const uint8_t> rest(g_answer.body);
  for (size_t piece : g_answer.pieces) {
    if (rest.empty()) break;
    const size_t take = std::min(piece, rest.size());
    if (!receiver.OnBody(rest.first(take))) return HttpOutcome::kStopped;
    rest = rest.subspan(take);
  }
  // The connection ends: short of the announced length, the transfer failed.
  const bool whole = !g_answer.content_length || g_answer.body.size() >= *g_answer.content_length;
  return whole ? HttpOutcome::kComplete : HttpOutcome::kFailed;
}

}  // namespace orvanel::platform

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  g_answer = ReadAnswer(input);

  update::UpdateContext context;
  context.client_path = Folder() + "/client";
  std::optional<std::string> reported;
  context.report_complete = [&reported](const std::string& md5) { reported = md5; };
  context.end_process = [] { FUZZ_CHECK(false); };

  const update::DownloadResult result =
      update::DownloadUpdate("http://10.0.0.1:8080/client", context);
  FUZZ_CHECK(result != update::DownloadResult::kInstalled);
  FUZZ_CHECK(!platform::PathExists(context.client_path + update::kTemporarySuffix));
  FUZZ_CHECK(!platform::PathExists(context.client_path));

  // A download is complete exactly when the answer announced an acceptable length and carried
  // at least that much; what was written is the announced part of the body.
  const std::optional<uint64_t> announced = g_answer.content_length;
  const bool acceptable = g_answer.status == 200 && announced &&
                          *announced >= update::kSmallestUpdate &&
                          *announced <= update::kLargestUpdate;
  const bool complete = acceptable && g_answer.body.size() >= *announced;
  FUZZ_CHECK(reported.has_value() == complete);
  if (complete) {
    FUZZ_CHECK(*reported == config::Md5Hex(std::span(g_answer.body).first(*announced)));
  }
  FUZZ_CHECK((result == update::DownloadResult::kNothingToDownload) ==
             (g_answer.status == 200 && announced == 0u));
  return 0;
}
