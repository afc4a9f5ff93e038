#include "release_fixture.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "pack/package_store.h"
#include "platform/files.h"

namespace orvanel::testing {

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> ReadBytes(const std::string& path) { return Bytes(ReadFile(path)); }

bool WaitUntil(const std::function<bool()>& done, int timeout_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

ReleaseFixture::ReleaseFixture() { std::filesystem::create_directories(Desktop()); }

std::string ReleaseFixture::Dir(const std::string& relative) const {
  std::filesystem::create_directories(sandbox_.Path(relative));
  return sandbox_.Path(relative);
}

release::ClientFacts ReleaseFixture::DefaultFacts() {
  release::ClientFacts facts;
  facts.name = "Demo";
  facts.app = "game";
  facts.ext = "exe";
  facts.client_id = 42;
  return facts;
}

release::ReleaseContext& ReleaseFixture::MakeContext(const std::vector<uint8_t>& package,
                                                     release::ClientFacts facts) {
  if (facts.package_size == 0) facts.package_size = static_cast<int32_t>(package.size());
  store_ = std::make_shared<std::vector<uint8_t>>(pack::MakePackageStore(package));
  auto store = store_;
  auto reads = store_reads_;
  context_ = std::make_unique<release::ReleaseContext>(
      facts,
      [store, reads]() -> std::optional<std::span<const uint8_t>> {
        ++*reads;
        return std::span<const uint8_t>(*store);
      },
      clock_);
  context_->questions.choose_folder = [] { return std::nullopt; };
  context_->questions.ask_manual_choice = [] { return false; };
  auto examined = examined_;
  context_->progress.examining = [examined](const std::string& dir) { examined->push_back(dir); };
  context_->progress.finished = [] {};
  context_->settings.SetPath(Dir("app") + "/Orvanel.ini");
  return *context_;
}

}  // namespace orvanel::testing
