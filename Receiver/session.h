// SETUP and TEARDOWN: the control connection's requests that start and stop what the receiver
// runs (the timing exchange, the mirroring side, the audio side). Control thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct air;
struct rtsp;

// SETUP: starts the timing exchange when the body names the sender's timingPort (once per
// connection: a later timingPort keeps the running exchange and its port), then the stream the
// body names (110 mirroring, 96 audio; a repeated type replaces the old side), and replies with
// the ports the sender must use.
void air_handle_setup(air* instance, rtsp* request);

// TEARDOWN: stops the side of the stream type the body names (96 or 110), nothing else.
void air_handle_teardown(air* instance, rtsp* request);
