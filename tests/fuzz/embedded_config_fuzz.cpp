// The embedded configuration as the client takes it at start: the document (the resource's
// bytes), its key text, the key record, and the API server list drawn from its groups.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "api/server_list.h"
#include "config/configuration.h"
#include "config/embedded_config.h"
#include "fuzz_check.h"

using namespace orvanel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A resource of 1..8192 bytes is the document; otherwise the (here missing) file beside it.
  std::optional<std::string> document =
      config::ChooseEmbeddedConfigDocument(std::span<const uint8_t>(data, size), "");
  if (!document) return 0;

  config::MachineIdentity identity;
  identity.machine_sign = 0x0807060504030201ull;
  std::string why;
  std::optional<config::Configuration> configuration =
      config::ConfigureFromDocument(identity, *document, &why);
  if (!configuration) {
    FUZZ_CHECK(!why.empty());
    return 0;
  }

  const config::EmbeddedConfig& embedded = configuration->embedded;
  FUZZ_CHECK(embedded.client_id != 0);
  FUZZ_CHECK(!embedded.key_text.empty());
  FUZZ_CHECK(embedded.ext.view().size() <= 9);
  for (std::string_view name : {embedded.name.view(), embedded.app.view(), embedded.ext.view()}) {
    FUZZ_CHECK(name != "." && name != "..");
  }
  FUZZ_CHECK(configuration->app_id != 0);
  const auto& groups = configuration->api_groups;
  FUZZ_CHECK(!groups.empty() && groups.size() <= 30);
  size_t addresses = 0;
  for (const auto& group : groups) {
    FUZZ_CHECK(!group.empty());
    addresses += group.size();
  }
  FUZZ_CHECK(addresses <= 500);

  api::ServerList servers = api::BuildServerList(identity.machine_sign, groups);
  FUZZ_CHECK(servers[0] == groups[0][0] || groups[0].size() > 1);
  return 0;
}
