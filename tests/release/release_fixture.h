#pragma once
// A release context in a sandbox: the package held in memory as a package store, the user's
// answers faked (cancelled, No), the clock fake, the search progress recorded.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "release/release_context.h"
#include "support/fake_clock.h"
#include "support/sandbox.h"

namespace orvanel::testing {

std::vector<uint8_t> Bytes(const std::string& text);
std::vector<uint8_t> ReadBytes(const std::string& path);

// Polls `done` every 20 ms for at most `timeout_ms`.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms);

class ReleaseFixture {
 public:
  ReleaseFixture();

  // A context for a client with this package; the settings file lies in "app/". The desktop is
  // home/Desktop (created).
  release::ReleaseContext& MakeContext(const std::vector<uint8_t>& package,
                                       release::ClientFacts facts = DefaultFacts());
  static release::ClientFacts DefaultFacts();  // name "Demo", app "game", ext "exe"

  Sandbox& sandbox() { return sandbox_; }
  const Sandbox& sandbox() const { return sandbox_; }
  release::ReleaseContext& context() { return *context_; }
  release::Settings& settings() { return context_->settings; }
  std::string Desktop() const { return sandbox_.Path("home/Desktop"); }
  std::string Dir(const std::string& relative) const;  // created
  const std::vector<std::string>& examined() const { return *examined_; }
  int store_reads() const { return *store_reads_; }

 private:
  Sandbox sandbox_;
  FakeClock clock_;
  std::shared_ptr<std::vector<uint8_t>> store_;
  std::shared_ptr<std::vector<std::string>> examined_ =
      std::make_shared<std::vector<std::string>>();
  std::shared_ptr<int> store_reads_ = std::make_shared<int>(0);
  std::unique_ptr<release::ReleaseContext> context_;
};

}  // namespace orvanel::testing
