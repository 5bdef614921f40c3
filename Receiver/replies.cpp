/*
 * Builds and sends the control connection's replies whose content is fixed or nearly so. GET /info
 * gets a binary property list that build_info assembles from the instance's name, display size and
 * frame rate plus constants, after air_info_body may first enlarge the display size. The other
 * handlers wrap the request's CSeq in a fixed header through send_fixed. Every reply leaves
 * through air_send_reply as a header send followed by an optional body send.
 */
#include "replies.h"

#include <plist/plist.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "air_instance.h"
#include "plist_ptr.h"
#include "rtsp.h"

namespace {

// Identities of this receiver as the sender sees them in GET /info. They differ on purpose from
// the advertisement's pk and pi.
constexpr char kInfoPairingId[] = "b3e81f6a-5c27-4d90-8e4b-1f7a2c9d6e05";
// Sent as the uuid of the single display entry.
constexpr char kDisplayUuid[] = "e0c4a7d2-91f3-4b68-a5d1-3c8f0b6e2947";
// Sent under both deviceID and macAddress.
constexpr char kDeviceId[] = "5A:3C:91:E7:0B:44";
// Sent as the pk data entry, its 32 bytes exactly as listed.
constexpr uint8_t kInfoPublicKey[32] = {
    0x2b, 0x91, 0x4e, 0xd7, 0x05, 0xc3, 0x6a, 0xf8, 0x1d, 0x70, 0xe2, 0x9b, 0x43, 0xa6, 0x58, 0x0c,
    0xbf, 0x17, 0x84, 0xd2, 0x6e, 0x39, 0xfa, 0x21, 0x95, 0x0b, 0xc8, 0x7e, 0x63, 0xd4, 0x1a, 0xe5,
};


// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD. libplist
// writes text that is not ASCII as UTF-16 and gives up on the whole list when a string is not
// UTF-8, which would leave GET /info without a body.
std::string well_formed_utf8(std::string_view text) {
  // Smallest code point allowed for 0 to 3 continuation bytes; anything smaller is an overlong
  // form. Example: C0 80 decodes to 0, which is below 0x80, so C0 is replaced. The lone 80 that
  // follows is then replaced too, giving two U+FFFD.
  static constexpr uint32_t kShortest[] = {0, 0x80, 0x800, 0x10000};
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    // The count of continuation bytes comes from the lead byte's high bits: 0xxxxxxx gives 0,
    // 110xxxxx gives 1, 1110xxxx gives 2 and 11110xxx gives 3. A stray continuation byte or any of
    // 0xF8 to 0xFF gets 4, which always fails.
    size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
    // The sequence must fit in what is left of the text, so a sequence cut short at the end fails.
    bool ok = extra < 4 && extra < text.size() - i;
    // Masks off the lead byte's marker bits with 0x7F, 0x3F, 0x1F or 0x0F for 0 to 3 continuation
    // bytes.
    uint32_t code = lead & (0x7F >> extra);
    for (size_t k = 1; ok && k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      ok = (next >> 6) == 0x2;
      code = code << 6 | (next & 0x3F);
    }
    // Also rejects surrogate code points and anything past U+10FFFF. For example, F4 90 80 80
    // decodes to 0x110000 and fails.
    ok = ok && code >= kShortest[extra] && !(code >= 0xD800 && code <= 0xDFFF) && code <= 0x10FFFF;
    if (ok) {
      out.append(text.substr(i, extra + 1));
      i += extra + 1;
    } else {
      out.append("\xEF\xBF\xBD");
      i += 1;
    }
  }
  return out;
}

// Keys are added in the order the sender expects to read them; libplist keeps insertion order.
void set(plist_t dict, const char* key, plist_t value) { plist_dict_set_item(dict, key, value); }

// Each child node passes to its parent when it is inserted, so only the returned root owns memory.
PlistPtr build_info(const air* instance) {
  PlistPtr root(plist_new_dict());
  plist_t dict = root.get();
  set(dict, "name", plist_new_string(well_formed_utf8(instance->name).c_str()));
  set(dict, "vv", plist_new_uint(2));
  set(dict, "statusFlags", plist_new_uint(68));
  set(dict, "keepAliveLowPower", plist_new_uint(1));
  set(dict, "keepAliveSendStatsAsBody", plist_new_uint(1));
  set(dict, "pi", plist_new_string(kInfoPairingId));
  set(dict, "sourceVersion", plist_new_string("220.68"));
  set(dict, "deviceID", plist_new_string(kDeviceId));
  set(dict, "macAddress", plist_new_string(kDeviceId));
  set(dict, "model", plist_new_string("AppleTV3,1"));

  plist_t audio_format = plist_new_dict();
  set(audio_format, "audioInputFormats", plist_new_uint(16777216));
  set(audio_format, "audioOutputFormats", plist_new_uint(16777216));
  set(audio_format, "type", plist_new_uint(96));
  plist_t audio_formats = plist_new_array();
  plist_array_append_item(audio_formats, audio_format);
  set(dict, "audioFormats", audio_formats);

  plist_t latency = plist_new_dict();
  set(latency, "type", plist_new_uint(96));
  set(latency, "inputLatencyMicros", plist_new_uint(3));
  set(latency, "audioType", plist_new_string("default"));
  set(latency, "outputLatencyMicros", plist_new_uint(79));
  plist_t latencies = plist_new_array();
  plist_array_append_item(latencies, latency);
  set(dict, "audioLatencies", latencies);

  set(dict, "features", plist_new_uint(130367356919ULL));

  // Width and height are read after air_info_body's size rule has run, so a changed size already
  // shows here. Logical and pixel sizes are reported as equal.
  plist_t display = plist_new_dict();
  set(display, "height", plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(instance->height))));
  set(display, "width", plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(instance->width))));
  set(display, "rotation", plist_new_bool(1));
  set(display, "widthPhysical", plist_new_uint(0));
  set(display, "heightPhysical", plist_new_uint(0));
  set(display, "widthPixels", plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(instance->width))));
  set(display, "heightPixels", plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(instance->height))));
  set(display, "refreshRate", plist_new_real(0.016667));
  set(display, "maxFPS", plist_new_uint(static_cast<uint64_t>(static_cast<int64_t>(instance->fps))));
  set(display, "features", plist_new_uint(14));
  set(display, "overscanned", plist_new_bool(0));
  set(display, "uuid", plist_new_string(kDisplayUuid));
  plist_t displays = plist_new_array();
  plist_array_append_item(displays, display);
  set(dict, "displays", displays);

  set(dict, "pk", plist_new_data(reinterpret_cast<const char*>(kInfoPublicKey), sizeof kInfoPublicKey));
  return root;
}

// The format must hold exactly one %d, which receives the CSeq. snprintf cuts the header at 1023
// bytes.
void send_fixed(air* instance, const char* format, int32_t cseq) {
  char header[1024];
  std::snprintf(header, sizeof header, format, cseq);
  air_send_reply(instance->conn_fd, header);
}

}  // namespace

void air_send_reply(int fd, const char* header, const void* body, size_t body_length) {
  send(fd, header, std::strlen(header), MSG_NOSIGNAL);
  // A null body or a zero length sends the header alone, as every fixed reply does.
  if (body && body_length > 0) send(fd, body, body_length, MSG_NOSIGNAL);
}

void air_info_body(air* instance, char** bytes, uint32_t* length) {
  // Senders of these two models ask for 854x480 but need the picture at 960x640; the new size
  // holds for the rest of the session.
  if (instance->model && (instance->model->starts_with("iPad6,7") || instance->model->starts_with("iPad6,8")) &&
      instance->width == 854 && instance->height == 480) {
    // This is written into the instance before build_info reads it, so this very reply already
    // reports 960x640.
    instance->width = 960;
    instance->height = 640;
  }
  *bytes = nullptr;
  *length = 0;
  PlistPtr info = build_info(instance);
  // plist_to_bin allocates *bytes, and ownership passes to the caller. If conversion fails, the
  // null pointer and zero length set above remain.
  plist_to_bin(info.get(), bytes, length);
}

void air_handle_info(air* instance, rtsp* request) {
  char* raw = nullptr;
  uint32_t length = 0;
  air_info_body(instance, &raw, &length);
  PlistBin body(raw);
  // A null body forces Content-Length to 0, so the header never announces bytes that are not sent.
  if (!body) length = 0;
  char header[1024];
  std::snprintf(header, sizeof header,
                "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nAudio-Jack-Status: connected\r\n"
                "Content-Type: application/x-apple-binary-plist\r\nContent-Length: %d\r\nCSeq: %d\r\n\r\n",
                static_cast<int>(length), request->cseq);
  air_send_reply(instance->conn_fd, header, body.get(), length);
}

void air_handle_get_parameter(air* instance, rtsp* request) {
  // The reply's length is sizeof minus the terminator: 18 bytes.
  static constexpr char kVolume[] = "volume: 0.000000\r\n";
  char header[1024];
  std::snprintf(header, sizeof header,
                "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nContent-Type: text/parameters\r\n"
                "Content-Length: %zd\r\nCSeq: %d\r\n\r\n",
                static_cast<ssize_t>(sizeof kVolume - 1), request->cseq);
  air_send_reply(instance->conn_fd, header, kVolume, sizeof kVolume - 1);
}

void air_handle_record(air* instance, rtsp* request) {
  // The Audio-Latency value is fixed and is not taken from the request.
  send_fixed(instance, "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nAudio-Latency:3750\r\nCSeq: %d\r\n\r\n",
             request->cseq);
}

void air_handle_set_parameter(air* instance, rtsp* request) {
  send_fixed(instance, "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: %d\r\n\r\n", request->cseq);
}

void air_handle_feedback(air* instance, rtsp* request) {
  // The header names a binary property-list type with Content-Length 0, and no body follows.
  send_fixed(instance,
             "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nAudio-Jack-Status: connected\r\n"
             "Content-Type: application/x-apple-binary-plist\r\nContent-Length: 0\r\nCSeq: %d\r\n\r\n",
             request->cseq);
}

void air_handle_flush(air* instance, rtsp* request) {
  send_fixed(instance, "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: %d\r\n\r\n", request->cseq);
}

void air_handle_options(air* instance, rtsp* request) {
  // CSeq is the only substituted field; the Public list is constant.
  send_fixed(instance,
             "RTSP/1.0 200 OK\r\nServer: AirTunes/211.3\r\nCSeq: %d\r\nPublic: ANNOUNCE, SETUP, RECORD, "
             "PAUSE, FLUSH, TEARDOWN, OPTIONS, GET_PARAMETER, SET_PARAMETER, POST, GET\r\n\r\n",
             request->cseq);
}
