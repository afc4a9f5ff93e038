/*
 * Builds the three cross-process mutex names and takes a named mutex only when this call is the
 * one that creates it.
 */
#include "app/mutexes.h"

#include <cstdio>

namespace orvanel::app {
namespace {

// Each name is built in a 100-byte buffer.
std::string Build(const char* prefix, std::string_view suffix) {
  char name[100] = {};
  // snprintf stops at 99 characters, so a long suffix is cut short.
  std::snprintf(name, sizeof name, "%s%.*s", prefix, static_cast<int>(suffix.size()), suffix.data());
  return name;
}

}  // namespace

std::string InstanceMutexName(std::string_view instance_suffix) {
  return Build("Global\\Orvanel_1_", instance_suffix);
}

std::string ReadyMutexName(std::string_view instance_suffix) {
  return Build("Global\\Orvanel_2_", instance_suffix);
}

std::string AppMutexName(uint64_t app_id) {
  char name[100] = {};
  std::snprintf(name, sizeof name, "Global\\Orvanel_3_%lld", static_cast<long long>(app_id));
  return name;
}

bool AcquireNamedMutex(platform::NamedMutex& slot, const std::string& name) {
  if (slot.held()) return true;
  platform::MutexCreate outcome;
  slot = platform::NamedMutex::Create(name, &outcome);
  return outcome == platform::MutexCreate::kCreated;
}

}  // namespace orvanel::app
