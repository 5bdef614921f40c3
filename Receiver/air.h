// The mirroring receiver instance: the five operations a host uses to run one receiver for the
// length of one recording. Any host thread may call them; air_destroy is called once, last.
#pragma once

#include <cstdint>

struct AVFrame;
struct AVPacket;
struct air;

// What the receiver tells its host about the mirroring route.
enum air_route_event : int {
  AIR_ROUTE_MIRRORING_ENDED = 0,    // TEARDOWN of stream type 110, or the connection ended while mirroring
  AIR_ROUTE_MIRRORING_STARTED = 1,  // SETUP of stream type 110 handled
  AIR_ROUTE_CONNECTION_ENDED = 2,   // the control side ended: its connection ended or the receiver
                                    // was stopped (after MIRRORING_ENDED if it mirrored); the receiver
                                    // takes no other connection
};
// The host's route callback. It runs on the receiver's control thread, outside every receiver
// lock (it may call air_mirroring and the other queries), and must return quickly: a host hands
// the news to a thread of its own.
using air_route_callback = void (*)(air_route_event event, void* context);

// Creates a receiver advertised as `name` for a display of width x height at fps frames per
// second, and starts its control thread. `route` (may be null) is told of the mirroring route
// with `route_context` until air_destroy returns. Returns null when memory cannot be had or the
// name is longer than AIR_NAME_MAX bytes.
air* air_create(const uint8_t hwaddr[6], const char* name, int32_t width, int32_t height, int32_t fps,
                air_route_callback route = nullptr, void* route_context = nullptr);

// 1 while the control side runs (no connection has ended and no stop was asked), else 0.
int air_running(air* instance);

// 1 while a mirroring stream is set up, else 0.
int air_mirroring(air* instance);

// Decodes at most one queued packet into the caller's empty frame. Results: 0 (a picture when
// width and height are above 0, else none yet), 1 (nothing queued within 10 ms; a packet that
// arrives meanwhile ends the wait at once), -1 (no
// mirroring stream, no configuration, or the connection ended), other negative (FFmpeg error).
int air_next_frame(air* instance, AVFrame* frame);

// As air_next_frame, for a host that converts every picture anyway (the recording engine): the
// picture is handed out by reference, not copied. It is 4:2:0 with its rows padded as the
// decoder lays them out (line sizes at least the width), and the frame is released with
// av_frame_free alone (no av_freep of its planes). Same results and locks.
int air_next_picture(air* instance, AVFrame* frame);

// Hands out the next access unit of the mirroring stream as it arrived, without decoding it, in
// the caller's empty packet (av_packet_alloc; the caller releases it with av_packet_free). Same
// results and locks as air_next_frame, which it replaces for a host that records the stream
// as it is (the two share one queue: a host uses one of them at a time).
//   0  with packet->size above 0: one access unit, length-prefixed as the configuration says,
//      pts = dts = microseconds from the connection's base timestamp;
//      with packet->size 0: a codec configuration comes into force, before any of its access
//      units: its avcC bytes are the packet's AV_PKT_DATA_NEW_EXTRADATA side data. The first
//      call after every new configuration gives this, so a host can change its path in time.
//   1  nothing queued within 10 ms (a unit that arrives meanwhile ends the wait at once)
//  -1  no mirroring stream, no configuration yet, or the connection ended
//  other negative: no memory for the configuration's copy (the call can be repeated)
int air_next_access_unit(air* instance, AVPacket* packet);

// Stops everything, releases the instance and nulls *instance. Null or *null: nothing happens.
void air_destroy(air** instance);

// Diagnostics for tools and tests: the bound control port, 0 until the control thread bound it.
uint16_t air_control_port(air* instance);

// The largest payload the mirroring connection accepts: a larger one ends the connection.
inline constexpr uint32_t AIR_MAX_PAYLOAD = 16u << 20;

// The _raop._tcp instance name is "<12 hex digits>@<name>" and must fit in 1023 characters.
inline constexpr int AIR_NAME_MAX = 1010;
