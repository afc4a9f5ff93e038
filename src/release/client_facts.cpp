#include "release/client_facts.h"

#include "platform/shortcuts.h"

namespace orvanel::release {

ClientFacts FactsOf(const config::EmbeddedConfig& embedded) {
  ClientFacts facts;
  facts.name = embedded.name.view();
  facts.app = embedded.app.view();
  facts.ext = embedded.ext.view();
  facts.package_size = embedded.package_size;
  facts.client_id = embedded.client_id;
  facts.is_transfer = embedded.is_transfer == 1;
  return facts;
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of("/\\:") == std::string_view::npos;
}

std::optional<std::string> PackageFileName(const ClientFacts& facts) {
  if (!IsPlainFileName(facts.app)) return std::nullopt;
  if (facts.ext.empty()) return facts.app;
  if (!IsPlainFileName(facts.ext)) return std::nullopt;
  return facts.app + "." + facts.ext;
}

std::optional<std::string> ShortcutFileName(std::string_view base) {
  if (!IsPlainFileName(base)) return std::nullopt;
  return std::string(base) + platform::ShortcutExtension();
}

}  // namespace orvanel::release
