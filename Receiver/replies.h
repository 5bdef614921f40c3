// The control connection's handlers that answer with fixed or nearly fixed content and start
// nothing: GET /info and the fixed replies. Control thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct air;
struct rtsp;

// Sends one reply on `fd`: the header with one send call, then the body (if any) with a second.
// Failures are ignored, and a peer that has gone never raises SIGPIPE.
void air_send_reply(int fd, const char* header, const void* body = nullptr, size_t body_length = 0);

// The GET /info dictionary in the binary property-list format (malloc'ed into *bytes, length
// into *length; *bytes null when it cannot be built). Applies the display-size rule for the
// sender models that need it, which changes the instance's size for good.
void air_info_body(air* instance, char** bytes, uint32_t* length);

void air_handle_info(air* instance, rtsp* request);
void air_handle_get_parameter(air* instance, rtsp* request);
void air_handle_record(air* instance, rtsp* request);
void air_handle_set_parameter(air* instance, rtsp* request);
void air_handle_feedback(air* instance, rtsp* request);
void air_handle_flush(air* instance, rtsp* request);
void air_handle_options(air* instance, rtsp* request);
