/*
 * Copies release facts from the embedded configuration and builds the package and shortcut file
 * names from them, refusing any part that is empty, is a dot entry, or holds a slash, backslash or
 * colon.
 */
#include "release/client_facts.h"

#include "platform/shortcuts.h"
#include "platform/text.h"

namespace orvanel::release {

ClientFacts FactsOf(const config::EmbeddedConfig& embedded) {
  ClientFacts facts;
  facts.name = embedded.name.view();
  facts.app = embedded.app.view();
  facts.ext = embedded.ext.view();
  facts.package_size = embedded.package_size;
  facts.client_id = embedded.client_id;
  // Only the exact value 1 marks a transfer.
  facts.is_transfer = embedded.is_transfer == 1;
  return facts;
}

// The test runs on the UTF-8 form: in a double-byte code page a trail byte may equal "\\".
bool IsPlainFileName(std::string_view name) {
  std::optional<std::string> utf8 = platform::NarrowToUtf8(name);
  // If the conversion fails, the original bytes are tested.
  std::string_view text = utf8 ? std::string_view(*utf8) : name;
  if (text.empty() || text == "." || text == "..") return false;
  return text.find_first_of("/\\:") == std::string_view::npos;
}

std::optional<std::string> PackageFileName(const ClientFacts& facts) {
  if (!IsPlainFileName(facts.app)) return std::nullopt;
  // App "game" with no extension gives "game"; with ext "zip" it gives "game.zip".
  if (facts.ext.empty()) return facts.app;
  if (!IsPlainFileName(facts.ext)) return std::nullopt;
  return facts.app + "." + facts.ext;
}

std::optional<std::string> ShortcutFileName(std::string_view base) {
  if (!IsPlainFileName(base)) return std::nullopt;
  return std::string(base) + platform::ShortcutExtension();
}

}  // namespace orvanel::release
