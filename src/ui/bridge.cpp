#include "ui/bridge.h"

#include <atomic>

namespace orvanel::ui {
namespace {

std::atomic<BridgeLookup> g_lookup{nullptr};

}  // namespace

void InstallBridgeLookup(BridgeLookup lookup) { g_lookup.store(lookup); }

BridgeLookup InstalledBridgeLookup() { return g_lookup.load(); }

void CallBridge(const char* name, const BridgeArgument& argument) {
  BridgeLookup lookup = g_lookup.load();
  if (lookup == nullptr) return;
  if (BridgeEntry entry = lookup(name)) entry(argument);
}

}  // namespace orvanel::ui
