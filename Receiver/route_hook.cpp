#include "route_hook.h"

#include <mutex>

namespace {

// The hook runs under this mutex, so that replacing it waits for a call in progress.
std::mutex hook_mutex;
air_route_hook installed_hook = nullptr;
void* installed_context = nullptr;

}  // namespace

void air_set_route_hook(air_route_hook hook, void* context) {
  std::lock_guard guard(hook_mutex);
  installed_hook = hook;
  installed_context = context;
}

void air_route_changed(int mirroring) {
  std::lock_guard guard(hook_mutex);
  if (installed_hook) installed_hook(mirroring, installed_context);
}
