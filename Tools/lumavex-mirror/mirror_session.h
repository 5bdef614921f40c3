// One mirroring session with a receiver, from the sender's side: the control connection and its
// requests (GET /info, SETUP of timing, 110 and 96, RECORD, TEARDOWN), the timing port, the data
// connection, and the paced stream of codec configuration, video and heartbeat packets. Owned and
// driven by one thread (main); it owns the timing thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control_bodies.h"
#include "mirror_packet.h"
#include "ntp_responder.h"
#include "rtsp_client.h"
#include "video_source.h"

namespace lumavex::mirror {

struct StreamOptions {
  bool real_time = true;  // false: as fast as the connection takes the packets
  double seconds = 0;     // media seconds to send; 0: until the sources end or a stop signal
  double linger = 1.0;    // seconds of heartbeats after the last picture, so the receiver drains
};

struct StreamResult {
  uint64_t frames = 0;
  uint64_t configs = 0;
  uint64_t heartbeats = 0;
  double seconds = 0;  // wall-clock time from the first packet to the last picture sent
  // When the stream began, on the steady clock (CLOCK_MONOTONIC), in seconds: the wall-clock time
  // of media time 0, just before the first packet. Benchmarks measure latency from here, so the
  // time to the first picture counts.
  double started = 0;
  std::string error;   // empty unless the stream ended early on a failure
};

class MirrorSession {
 public:
  // Connects the control connection and asks GET /info. Nothing, with one line in `error`, when
  // the receiver cannot be reached or does not answer.
  static std::unique_ptr<MirrorSession> connect(const std::string& host, uint16_t port,
                                                std::string& error);
  ~MirrorSession();

  // The first display of the GET /info reply, when it describes one.
  const std::optional<DisplayInfo>& display() const { return display_; }

  // Starts the timing port, sends SETUP (timing), SETUP 110, SETUP 96 and RECORD, and opens the
  // data connection.
  bool setup(const SenderIdentity& identity, std::string& error);

  // Sends the sources one after another: each access unit as a video packet, preceded by a codec
  // configuration packet whenever the configuration differs from the last one sent; a heartbeat
  // every second. Ends early on a stop signal.
  StreamResult stream(std::vector<std::unique_ptr<VideoSource>>& sources, const StreamOptions& options);

  // TEARDOWN of 110, then 96; closes the data connection and stops the timing port.
  bool teardown(std::string& error);

  uint16_t timing_port() const { return ntp_.port(); }
  uint64_t timing_requests_answered() const { return ntp_.answered(); }

 private:
  explicit MirrorSession(RtspClient control) : control_(std::move(control)) {}
  RtspClient control_;
  std::optional<DisplayInfo> display_;
  NtpResponder ntp_;
  int data_fd_ = -1;
  bool torn_down_ = false;
};

}  // namespace lumavex::mirror
