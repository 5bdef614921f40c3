// rtsp: one control request parsed from the bytes of one receive. Pure; any thread (the control
// thread is its user).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

// Size of the control thread's receive: one request is at most this many bytes.
inline constexpr size_t RTSP_REQUEST_MAX = 8192;

struct rtsp {
  int32_t cseq = 0;
  int32_t content_length = 0;
  char method[32] = {};
  char uri[128] = {};
  char content_type[64] = {};
  uint8_t body[RTSP_REQUEST_MAX] = {};
  size_t body_length = 0;  // how many bytes of `body` were received
  uint32_t timing_port = 0;  // low 16 bits of the body's timingPort
  uint32_t stream_type = 0;  // `type` of the first element of the body's streams
  std::optional<std::string> model;
};

// Parses one request from `bytes` (1 to RTSP_REQUEST_MAX of them; bytes[length] must be readable
// and zero). Never fails on malformed input: absent or unreadable parts leave their fields 0 or
// empty. Returns null only when memory cannot be had; release the record with rtsp_release.
rtsp* parse_plist(const char* bytes, size_t length);

// Releases the record and nulls *request. Null or *null: nothing happens.
void rtsp_release(rtsp** request);
