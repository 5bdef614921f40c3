#include "mirror_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "pacing.h"
#include "stop_signal.h"

namespace lumavex::mirror {
namespace {

using Clock = std::chrono::steady_clock;

// The media timeline on the wire: media time 0 is the wall-clock time the stream started.
NtpTimestamp wire_time(uint64_t base_wall_us, int64_t media_us) {
  return ntp_from_unix_us(uint64_t(int64_t(base_wall_us) + media_us));
}

}  // namespace

std::unique_ptr<MirrorSession> MirrorSession::connect(const std::string& host, uint16_t port,
                                                      std::string& error) {
  auto control = RtspClient::connect(host, port, error);
  if (!control) return nullptr;
  auto session = std::unique_ptr<MirrorSession>(new MirrorSession(std::move(*control)));
  auto info = session->control_.request("GET", "/info", {}, error);
  if (!info) return nullptr;
  session->display_ = parse_info_display(info->body);
  return session;
}

MirrorSession::~MirrorSession() {
  if (data_fd_ >= 0) ::close(data_fd_);
  ntp_.stop();
}

bool MirrorSession::setup(const SenderIdentity& identity, std::string& error) {
  if (!ntp_.start(control_.local_address(), error)) return false;
  const Bytes timing = setup_timing_body(ntp_.port(), identity);
  if (!control_.request("SETUP", "rtsp://" + control_.peer_address() + "/mirror", timing, error))
    return false;

  const Bytes video = stream_body(kStreamMirroring);
  auto video_reply = control_.request("SETUP", "rtsp://" + control_.peer_address() + "/mirror", video, error);
  if (!video_reply) return false;
  auto video_ports = parse_setup_reply(video_reply->body, kStreamMirroring);
  if (!video_ports) {
    error = "SETUP 110: the reply names no data port";
    return false;
  }
  const Bytes audio = stream_body(kStreamAudio);
  auto audio_reply = control_.request("SETUP", "rtsp://" + control_.peer_address() + "/mirror", audio, error);
  if (!audio_reply) return false;
  if (!parse_setup_reply(audio_reply->body, kStreamAudio)) {
    error = "SETUP 96: the reply names no audio ports";
    return false;
  }
  if (!control_.request("RECORD", "rtsp://" + control_.peer_address() + "/mirror", {}, error))
    return false;
  std::string data_error;
  data_fd_ = connect_tcp(control_.peer_address(), video_ports->data_port, data_error);
  if (data_fd_ < 0) {
    error = "data connection: " + data_error;
    return false;
  }
  return true;
}

StreamResult MirrorSession::stream(std::vector<std::unique_ptr<VideoSource>>& sources,
                                   const StreamOptions& options) {
  StreamResult result;
  PacketWriter writer(data_fd_);
  const uint64_t base_wall_us = wall_clock_us();
  const Clock::time_point start = Clock::now();
  PacingClock pacing(start);
  result.started = std::chrono::duration<double>(start.time_since_epoch()).count();
  Clock::time_point next_heartbeat = start;
  const int64_t limit_us = options.seconds > 0 ? int64_t(options.seconds * 1e6) : INT64_MAX;
  const Clock::time_point stop_at =
      limit_us == INT64_MAX ? Clock::time_point::max() : start + std::chrono::microseconds(limit_us);
  auto media_now = [&] {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  };

  // Sends a heartbeat when one is due; waits until `due`, sending heartbeats on the way.
  // False when a stop was requested or the connection failed.
  auto wait_until = [&](Clock::time_point due) {
    for (;;) {
      if (Clock::now() >= next_heartbeat) {
        if (!writer.send(PayloadType::heartbeat, {}, wire_time(base_wall_us, media_now()))) return false;
        ++result.heartbeats;
        next_heartbeat += std::chrono::seconds(1);
        if (next_heartbeat < Clock::now()) next_heartbeat = Clock::now() + std::chrono::seconds(1);
      }
      const Clock::time_point wake = std::min(due, next_heartbeat);
      if (StopSignal::wait_until(wake)) return false;
      if (Clock::now() >= due) return true;
    }
  };

  Bytes sent_config;
  int64_t segment_offset_us = 0;  // media time at which the current source starts
  int64_t last_media_us = -1;
  int64_t frame_step_us = 1000000 / 30;
  bool stopped = false;
  for (auto& source : sources) {
    if (stopped) break;
    bool first = true;
    int64_t source_first_us = 0;
    int64_t previous_dts_us = 0;
    while (!stopped) {
      // A live source may have nothing for a long time: heartbeats go on, and --seconds and
      // stop signals still end the stream.
      while (!stopped && !source->wait_for_picture(std::min(next_heartbeat, stop_at))) {
        if (Clock::now() >= stop_at || !wait_until(Clock::now())) stopped = true;
      }
      if (stopped) break;
      auto unit = source->next();
      if (!unit) {
        if (!source->error().empty()) {
          result.error = source->error();
          stopped = true;
        }
        break;
      }
      if (first) {
        source_first_us = unit->dts_us;
        first = false;
      } else if (unit->dts_us > previous_dts_us) {
        frame_step_us = unit->dts_us - previous_dts_us;
      }
      previous_dts_us = unit->dts_us;
      const int64_t media_dts = segment_offset_us + (unit->dts_us - source_first_us);
      const int64_t media_pts = segment_offset_us + (unit->pts_us - source_first_us);
      if (media_dts >= limit_us) {
        stopped = true;
        break;
      }
      const Clock::time_point due = options.real_time ? pacing.due(media_dts) : Clock::now();
      if (!wait_until(due)) {
        stopped = true;
        break;
      }
      const NtpTimestamp stamp = wire_time(base_wall_us, media_pts);
      if (source->config() != sent_config) {
        sent_config = source->config();
        if (!writer.send(PayloadType::codec_config, sent_config, stamp, source->width(), source->height()))
          break;
        ++result.configs;
      }
      if (!writer.send(PayloadType::video, unit->data, stamp)) break;
      ++result.frames;
      last_media_us = std::max({last_media_us, media_pts, media_dts});
    }
    if (!writer.ok()) break;
    segment_offset_us = last_media_us + frame_step_us;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (writer.ok() && !StopSignal::requested()) {
    // The last picture is shown for one frame time; then heartbeats while the receiver drains.
    const Clock::time_point end =
        (options.real_time && last_media_us >= 0 ? pacing.due(last_media_us + frame_step_us) : Clock::now()) +
        std::chrono::microseconds(int64_t(options.linger * 1e6));
    wait_until(end);
  }
  if (!writer.ok() && result.error.empty()) result.error = "data connection: " + writer.error();
  return result;
}

bool MirrorSession::teardown(std::string& error) {
  if (torn_down_) return true;
  torn_down_ = true;
  const Bytes video = stream_body(kStreamMirroring);
  const Bytes audio = stream_body(kStreamAudio);
  // The streams go in the reverse order of their setup: the audio first, then the mirroring.
  // A receiver may end its whole session once mirroring is torn down (a recorder finishes its
  // movie then), so the mirroring TEARDOWN is the last request it is asked to answer.
  bool ok = control_.request("TEARDOWN", "rtsp://" + control_.peer_address() + "/mirror", audio, error) &&
            control_.request("TEARDOWN", "rtsp://" + control_.peer_address() + "/mirror", video, error);
  if (data_fd_ >= 0) ::close(data_fd_);
  data_fd_ = -1;
  ntp_.stop();
  return ok;
}

}  // namespace lumavex::mirror
