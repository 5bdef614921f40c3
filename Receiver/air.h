// The mirroring receiver instance: the five operations a host uses to run one receiver for the
// length of one recording. Any host thread may call them; air_destroy is called once, last.
#pragma once

#include <cstdint>

struct AVFrame;
struct air;

// Creates a receiver advertised as `name` for a display of width x height at fps frames per
// second, and starts its control thread. Returns null when memory cannot be had or the name is
// longer than AIR_NAME_MAX bytes.
air* air_create(const uint8_t hwaddr[6], const char* name, int32_t width, int32_t height, int32_t fps);

// 1 while the control side runs (no connection has ended and no stop was asked), else 0.
int air_running(air* instance);

// 1 while a mirroring stream is set up, else 0.
int air_mirroring(air* instance);

// Decodes at most one queued packet into the caller's empty frame. Results: 0 (a picture when
// width and height are above 0, else none yet), 1 (nothing queued, slept 10 ms), -1 (no
// mirroring stream, no configuration, or the connection ended), other negative (FFmpeg error).
int air_next_frame(air* instance, AVFrame* frame);

// Stops everything, releases the instance and nulls *instance. Null or *null: nothing happens.
void air_destroy(air** instance);

// Diagnostics for tools and tests: the bound control port, 0 until the control thread bound it.
uint16_t air_control_port(air* instance);

// The _raop._tcp instance name is "<12 hex digits>@<name>" and must fit in 1023 characters.
inline constexpr int AIR_NAME_MAX = 1010;
