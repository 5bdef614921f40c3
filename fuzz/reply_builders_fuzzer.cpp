// The replies the receiver builds from names and models it does not choose: GET /info carries the
// instance's name (given by the host, the user's choice) and a display size that depends on the
// sender's model (taken from a SETUP body); the advertisement's instance name embeds the name.
// Input: one byte of display choice, two bytes of name length, the name, then the model. Each input
// runs a SETUP of the mirroring stream carrying the model, GET /info and TEARDOWN on a fresh
// instance, and checks what a sender would read back: the name as given (when it is UTF-8) and the
// display size of the model rule.
#include <plist/plist.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "air_instance.h"
#include "air_serve.h"
#include "bplist_bounds.h"
#include "dnssd.h"
#include "input_budget.h"
#include "receiver_plist.h"
#include "rtsp.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "==oracle== %s: %s\n", what, detail.c_str());
  std::abort();
}

// Well-formed UTF-8 only: no overlong forms, surrogates or values past U+10FFFF.
bool valid_utf8(const std::string& text) {
  static constexpr uint32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
  size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<unsigned char>(text[i]);
    size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
    if (extra == 4 || i + extra >= text.size() + (extra == 0)) return false;
    uint32_t code = lead & (0x7F >> extra);
    for (size_t k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = code << 6 | (next & 0x3F);
    }
    if (code < kMinimum[extra] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

// The model string of a binary SETUP body as a reader of the body finds it; nullopt when the body
// does not read at all.
std::optional<std::string> carried_model(const std::string& body) {
  receiver_test::Plist root = receiver_test::from_binary(body);
  if (!root) return std::nullopt;
  plist_t node = plist_dict_get_item(root.get(), "model");
  uint64_t length = 0;
  const char* text = node ? plist_get_string_ptr(node, &length) : nullptr;
  return text ? std::string(text, strnlen(text, length)) : std::string();
}

std::string read_all(int fd) {
  std::string bytes;
  char buffer[16384];
  for (;;) {
    ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<size_t>(got));
  }
  return bytes;
}

// The body of the one reply in `replies` (after its blank line), as a property list.
plist_t reply_body(const std::string& replies) {
  size_t blank = replies.find("\r\n\r\n");
  if (blank == std::string::npos) fail("no reply", replies);
  std::string body = replies.substr(blank + 4);
  plist_t root = nullptr;
  if (!body.empty()) plist_from_bin(body.data(), static_cast<uint32_t>(body.size()), &root);
  return root;
}

uint64_t uint_at(plist_t dict, const char* key) {
  uint64_t value = 0;
  plist_t node = dict ? plist_dict_get_item(dict, key) : nullptr;
  if (!node || plist_get_node_type(node) != PLIST_UINT) fail("missing integer", key);
  plist_get_uint_val(node, &value);
  return value;
}

void send_request(air* instance, const std::string& head, const std::string& body = {}) {
  std::string request = head;
  if (!body.empty()) {
    request += "Content-Type: application/x-apple-binary-plist\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
  } else {
    request += "\r\n";
  }
  request.resize(std::min(request.size(), RTSP_REQUEST_MAX));
  std::string buffer = request;
  buffer.push_back('\0');
  rtsp* parsed = parse_plist(buffer.data(), request.size());
  if (!parsed) fail("no request", head);
  air_dispatch(instance, parsed);
  rtsp_release(&parsed);
}

struct Display {
  int width, height;
};
constexpr Display kDisplays[] = {{1920, 1080}, {854, 480}, {854, 720}, {1170, 2532}};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  fuzz::InputBudget budget("reply builders", 250.0, 2u << 20);
  Display display = kDisplays[data[0] % std::size(kDisplays)];
  size_t name_length = std::min<size_t>((data[1] | data[2] << 8), size - 3);
  std::string name(reinterpret_cast<const char*>(data + 3), name_length);
  std::string model(reinterpret_cast<const char*>(data + 3 + name_length), size - 3 - name_length);
  // The host's name is a C string of at most AIR_NAME_MAX bytes; the model, a property-list string.
  name = name.substr(0, std::min(name.find('\0'), static_cast<size_t>(AIR_NAME_MAX)));
  model = model.substr(0, model.find('\0'));

  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) std::abort();
  auto* instance = new air{};
  instance->state.store(AIR_STATE_RUNNING);
  std::memcpy(instance->name, name.data(), name.size());
  instance->width = display.width;
  instance->height = display.height;
  instance->fps = 60;
  instance->conn_fd = pair[0];

  uint8_t hwaddr[6] = {0xBC, 0x92, 0x6B, 0x0A, 0x29, 0x57};
  char raop_name[1024];
  dnssd_format_raop_name(hwaddr, instance->name, raop_name);
  if (std::string(raop_name) != "BC926B0A2957@" + name) fail("raop name", raop_name);

  // SETUP of the mirroring stream, carrying the model as a sender sends it.
  std::string setup_body = receiver_test::setup_body(std::nullopt, 110, model);
  send_request(instance, "SETUP rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 1\r\n", setup_body);
  plist_t setup_reply = reply_body(read_all(pair[1]));
  // The receiver reads the body only when it arrives whole, within the request limits (text
  // holding a NUL character, which libplist's writer makes of an overlong UTF-8 NUL, is refused),
  // and readable at all: from a model that is not UTF-8 libplist's writer may make a list its own
  // reader refuses.
  bool body_fit = setup_body.size() + 200 < RTSP_REQUEST_MAX && carried_model(setup_body) &&
                  bplist_measure_bounds(reinterpret_cast<const uint8_t*>(setup_body.data()), setup_body.size(),
                                        BPLIST_REQUEST_LIMITS)
                          .verdict == bplist_verdict::fits;
  if (body_fit) {
    plist_t reply_streams = setup_reply ? plist_dict_get_item(setup_reply, "streams") : nullptr;
    plist_t first = reply_streams ? plist_array_get_item(reply_streams, 0) : nullptr;
    if (uint_at(first, "type") != 110 || uint_at(first, "dataPort") == 0) fail("setup reply", model);
  }
  plist_free(setup_reply);

  send_request(instance, "GET /info RTSP/1.0\r\nCSeq: 2\r\n");
  plist_t info = reply_body(read_all(pair[1]));
  if (!info) fail("GET /info without a body", name);
  plist_t name_node = plist_dict_get_item(info, "name");
  char* reported = nullptr;
  if (name_node && plist_get_node_type(name_node) == PLIST_STRING) plist_get_string_val(name_node, &reported);
  if (valid_utf8(name) && (!reported || name != reported)) fail("name", name);
  std::free(reported);
  plist_t displays = plist_dict_get_item(info, "displays");
  plist_t shown = displays ? plist_array_get_item(displays, 0) : nullptr;
  // The model as the body carries it: libplist's writer converts text that is not ASCII to UTF-16
  // and drops bytes that are not UTF-8 on the way.
  std::string carried = carried_model(setup_body).value_or("");
  bool grows = body_fit && display.width == 854 && display.height == 480 &&
               (carried.starts_with("iPad6,7") || carried.starts_with("iPad6,8"));
  uint64_t want_width = grows ? 960 : static_cast<uint64_t>(display.width);
  uint64_t want_height = grows ? 640 : static_cast<uint64_t>(display.height);
  if (uint_at(shown, "width") != want_width || uint_at(shown, "heightPixels") != want_height)
    fail("display size", model);
  plist_free(info);

  send_request(instance, "TEARDOWN rtsp://127.0.0.1/1 RTSP/1.0\r\nCSeq: 3\r\n", receiver_test::setup_body(std::nullopt, 110));
  read_all(pair[1]);
  if (instance->airplay) fail("TEARDOWN left the mirroring side running", model);
  close(pair[0]);
  close(pair[1]);
  delete instance;
  return 0;
}
