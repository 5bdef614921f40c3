// The route hook: how the platform layer learns that a mirroring stream started or ended.
// One process-wide hook; receiver threads call air_route_changed, never holding a receiver lock.
#pragma once

// mirroring is 1 when a mirroring stream was set up (SETUP of stream type 110 handled), 0 when it
// ended (TEARDOWN of type 110, or the control connection ended). The hook runs on the receiver's
// control thread and must return quickly: the platform layer hands the news to a thread of its own.
using air_route_hook = void (*)(int mirroring, void* context);

// Installs the hook (null removes it). Safe from any thread; a call in progress finishes first.
void air_set_route_hook(air_route_hook hook, void* context);

// Called by the receiver; does nothing without a hook.
void air_route_changed(int mirroring);
