/*
 * Handles SETUP and TEARDOWN on the control thread. SETUP may first start the timing thread and
 * wait for its bound port. It then replaces the mirroring side (under the instance lock) or the
 * audio side and answers with a binary property list naming the new stream's ports. Finally it
 * moves the request's model into the instance and, for mirroring, raises the route hook. TEARDOWN
 * stops the named side and replies; it reports the route as ended only when route_up shows SETUP
 * had reported it started.
 */
#include "session.h"

#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "air_instance.h"
#include "airplay.h"
#include "airtunes.h"
#include "Log.h"
#include "plist_ptr.h"
#include "replies.h"
#include "rtsp.h"
#include "timing.h"

constexpr lumavex::Log kLog{"air"};

namespace {

constexpr uint32_t kStreamMirroring = 110;
constexpr uint32_t kStreamAudio = 96;

// Starts the timing thread and waits until it has bound its socket, or the instance stops.
void start_timing(air* instance, uint32_t peer_timing_port) {
  if (instance->timing_thread.joinable()) return;  // the running exchange is kept
  // The peer port is stored before the thread is created, so it is already in place when the
  // thread runs.
  instance->peer_timing_port = static_cast<uint16_t>(peer_timing_port);
  try {
    instance->timing_thread = std::thread(air_timing, instance);
  } catch (const std::system_error& error) {
    kLog("could not start the timing thread: %s", error.what());
    return;
  }
  std::unique_lock lock(instance->socket_lock);
  // The wait ends once timing_port is nonzero, so the SETUP reply can carry a bound port. A
  // stopping instance also ends the wait, and then the port may still be 0.
  instance->wake.wait(lock, [&] {
    return instance->state.load() != AIR_STATE_RUNNING || instance->timing_port.load() != 0;
  });
}

plist_t start_mirroring(air* instance) {
  {
    // The host's pulls use `airplay` under the instance lock, so it is replaced under it too.
    std::lock_guard guard(instance->lock);
    // Any earlier mirroring side is stopped before a new one starts, so a repeated SETUP of type
    // 110 replaces it.
    airplay_stop(&instance->airplay);
    instance->airplay = airplay_start(instance->peer_addr);
    // Failing to start ends the whole process with status 1 instead of sending a reply.
    if (!instance->airplay) {
      lumavex::Log::verbatim("failed to start airplay");
      std::exit(1);
    }
  }
  // The dictionary returned is not owned here; air_handle_setup appends it to the reply's streams
  // array, which takes it over.
  plist_t stream = plist_new_dict();
  plist_dict_set_item(stream, "type", plist_new_uint(kStreamMirroring));
  plist_dict_set_item(stream, "dataPort", plist_new_uint(airplay_data_port(instance->airplay)));
  return stream;
}

plist_t start_audio(air* instance) {
  // Unlike the mirroring side, the audio side is replaced without taking the instance lock.
  airtunes_stop(&instance->airtunes);
  instance->airtunes = airtunes_start();
  if (!instance->airtunes) {
    lumavex::Log::verbatim("failed to start airtunes");
    std::exit(1);
  }
  plist_t stream = plist_new_dict();
  plist_dict_set_item(stream, "type", plist_new_uint(kStreamAudio));
  plist_dict_set_item(stream, "dataPort", plist_new_uint(airtunes_data_port(instance->airtunes)));
  plist_dict_set_item(stream, "controlPort", plist_new_uint(airtunes_control_port(instance->airtunes)));
  return stream;
}

void stop_mirroring(air* instance) {
  std::lock_guard guard(instance->lock);
  airplay_stop(&instance->airplay);
}

}  // namespace

void air_handle_setup(air* instance, rtsp* request) {
  if (request->timing_port != 0) start_timing(instance, request->timing_port);

  plist_t stream = nullptr;
  // Any other stream type is logged and answered with a header that carries no body.
  switch (request->stream_type) {
    case kStreamMirroring:
      stream = start_mirroring(instance);
      break;
    case kStreamAudio:
      stream = start_audio(instance);
      break;
    default:
      lumavex::Log::verbatim("invalid stream type to setup %d", static_cast<int>(request->stream_type));
      break;
  }

  PlistBin body;
  uint32_t length = 0;
  if (stream) {
    PlistPtr reply(plist_new_dict());
    plist_t streams = plist_new_array();
    plist_array_append_item(streams, stream);
    plist_dict_set_item(reply.get(), "streams", streams);
    // These two ports are added only when this request named a timing port. timingPort is whatever
    // the timing thread bound, which is 0 if the wait ended on a stop.
    if (request->timing_port != 0) {
      plist_dict_set_item(reply.get(), "timingPort", plist_new_uint(instance->timing_port.load()));
      plist_dict_set_item(reply.get(), "eventPort", plist_new_uint(instance->port));
    }
    char* bytes = nullptr;
    plist_to_bin(reply.get(), &bytes, &length);
    body.reset(bytes);
    // A failed conversion sends Content-Length 0 with no body.
    if (!body) length = 0;
  }

  char header[1024];
  std::snprintf(header, sizeof header,
                "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nAudio-Jack-Status: connected\r\n"
                "Content-Type: application/x-apple-binary-plist\r\nContent-Length: %d\r\nCSeq: %d\r\n\r\n",
                static_cast<int>(length), request->cseq);
  air_send_reply(instance->conn_fd, header, body.get(), length);

  instance->model = std::move(request->model);
  // The model now lives in the instance, where air_info_body's size rule reads it. reset leaves
  // the request's optional empty instead of holding a moved-from string.
  request->model.reset();

  // Told after the reply and outside every receiver lock: the host may start pulling at once.
  if (request->stream_type == kStreamMirroring) {
    // Remembered so that TEARDOWN reports an end only for a mirroring session whose start was
    // reported.
    instance->route_up = true;
    air_route_changed(instance, AIR_ROUTE_MIRRORING_STARTED);
  }
}

void air_handle_teardown(air* instance, rtsp* request) {
  char header[1024];
  std::snprintf(header, sizeof header, "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: %d\r\n\r\n",
                request->cseq);
  // Sides are stopped before the reply is sent, and the route hook runs only after the reply.
  if (request->stream_type == kStreamAudio) airtunes_stop(&instance->airtunes);
  bool mirroring_ended = false;
  if (request->stream_type == kStreamMirroring) {
    stop_mirroring(instance);
    mirroring_ended = instance->route_up;
    instance->route_up = false;
  }
  air_send_reply(instance->conn_fd, header);
  if (mirroring_ended) air_route_changed(instance, AIR_ROUTE_MIRRORING_ENDED);
}
