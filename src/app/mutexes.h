#pragma once
// The named mutexes that decide, across processes, who runs what.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/named_mutex.h"

namespace orvanel::app {

std::string InstanceMutexName(std::string_view instance_suffix);  // "Global\Orvanel_1_" + suffix
std::string ReadyMutexName(std::string_view instance_suffix);     // "Global\Orvanel_2_" + suffix
std::string AppMutexName(uint64_t app_id);                        // "Global\Orvanel_3_%lld"

// Succeeds at once when the slot holds a mutex; otherwise creates it with initial ownership.
// A mutex that already existed counts as failure and leaves the slot empty.
bool AcquireNamedMutex(platform::NamedMutex& slot, const std::string& name);

}  // namespace orvanel::app
