#include "rtsp.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

#include "bplist_bounds.h"
#include "Log.h"
#include "plist_ptr.h"

constexpr lumavex::Log kLog{"rtsp"};

namespace {

// Copies at most size-1 characters and terminates; the field was zero-filled.
void copy_field(char* field, size_t size, std::string_view text) {
  size_t n = std::min(text.size(), size - 1);
  if (n > 0) std::memcpy(field, text.data(), n);  // an empty view may hold no pointer at all
  field[n] = '\0';
}

bool starts_with_nocase(std::string_view line, std::string_view prefix) {
  if (line.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    unsigned char a = static_cast<unsigned char>(line[i]);
    unsigned char b = static_cast<unsigned char>(prefix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

// A decimal integer after optional blanks and sign, clamped to the 32-bit range; 0 without digits.
int32_t parse_decimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

bool read_uint(plist_t node, uint64_t* value) {
  if (!node || plist_get_node_type(node) != PLIST_UINT) return false;
  plist_get_uint_val(node, value);
  return true;
}

// Whether a body may be handed to libplist: its structure is measured first, since libplist
// expands every reference to a shared object again and cannot be stopped part way. A body over a
// limit is treated like one that does not parse, with one line; a malformed one silently so.
bool body_within_bounds(const uint8_t* body, size_t length) {
  bplist_measure measure = bplist_measure_bounds(body, length, BPLIST_REQUEST_LIMITS);
  if (measure.verdict == bplist_verdict::over_limit) {
    kLog("request body of %zu bytes refused: %s (%zu objects, %zu levels, %zu bytes so far)", length, measure.reason,
         measure.nodes, measure.depth, measure.built_bytes);
  }
  return measure.verdict == bplist_verdict::fits;
}

// Takes timingPort, the first stream's type and model from a binary property-list body. A body
// that is not a binary property list with a top-level dictionary, or whose expansion would pass
// the request limits, yields nothing.
void read_body_keys(rtsp* request, size_t length) {
  if (!body_within_bounds(request->body, length)) return;
  plist_t root = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(request->body), static_cast<uint32_t>(length), &root);
  PlistPtr owned(root);
  if (!root || plist_get_node_type(root) != PLIST_DICT) return;

  uint64_t value = 0;
  if (read_uint(plist_dict_get_item(root, "timingPort"), &value)) request->timing_port = value & 0xFFFF;

  plist_t streams = plist_dict_get_item(root, "streams");
  if (streams && plist_get_node_type(streams) == PLIST_ARRAY && plist_array_get_size(streams) >= 1) {
    plist_t first = plist_array_get_item(streams, 0);
    if (first && plist_get_node_type(first) == PLIST_DICT &&
        read_uint(plist_dict_get_item(first, "type"), &value)) {
      request->stream_type = static_cast<uint32_t>(value);
    }
  }

  plist_t model = plist_dict_get_item(root, "model");
  if (model && plist_get_node_type(model) == PLIST_STRING) {
    char* text = nullptr;
    plist_get_string_val(model, &text);
    if (text) {
      request->model.emplace(text);
      std::free(text);
    }
  }
}

}  // namespace

rtsp* parse_plist(const char* bytes, size_t length) {
  rtsp* request = new (std::nothrow) rtsp{};
  if (!request) return nullptr;
  length = std::min(length, RTSP_REQUEST_MAX);
  std::string_view all(bytes, length);

  // Request line: METHOD SP URI SP ...; a missing space ends the field at the end of the bytes.
  size_t method_end = std::min(all.find(' '), length);
  copy_field(request->method, sizeof request->method, all.substr(0, method_end));
  size_t header_start = length;
  if (method_end < length) {
    size_t uri_start = method_end + 1;
    size_t uri_end = std::min(all.find(' ', uri_start), length);
    copy_field(request->uri, sizeof request->uri, all.substr(uri_start, uri_end - uri_start));
    header_start = uri_end;
  }

  // Header lines; the first one examined is the rest of the request line.
  size_t cursor = header_start;
  while (cursor < length) {
    size_t line_feed = all.find('\n', cursor);
    if (line_feed == std::string_view::npos) break;
    std::string_view line = all.substr(cursor, line_feed - cursor);
    if (line.empty()) break;
    if (starts_with_nocase(line, "Content-Length:")) {
      request->content_length = parse_decimal(line.substr(15));
    } else if (starts_with_nocase(line, "Content-Type:")) {
      std::string_view value = line.substr(13);
      size_t skip = value.find_first_not_of(" \t\r\n");
      value = skip == std::string_view::npos ? std::string_view{} : value.substr(skip);
      if (!value.empty() && value.back() == '\r') value.remove_suffix(1);
      std::memset(request->content_type, 0, sizeof request->content_type);
      copy_field(request->content_type, sizeof request->content_type, value);
    } else if (starts_with_nocase(line, "CSeq:")) {
      request->cseq = parse_decimal(line.substr(5));
    } else if (line.front() == '\r') {
      size_t body_start = line_feed + 1;
      request->body_length = length - body_start;
      std::memcpy(request->body, bytes + body_start, request->body_length);
      break;
    }
    cursor = line_feed + 1;
  }

  constexpr std::string_view binary_plist = "application/x-apple-binary-plist";
  if (std::string_view(request->content_type).starts_with(binary_plist) && request->content_length >= 1) {
    size_t readable = std::min(static_cast<size_t>(request->content_length), request->body_length);
    if (readable > 0) read_body_keys(request, readable);
  }
  return request;
}

void rtsp_release(rtsp** request) {
  if (!request || !*request) return;
  delete *request;
  *request = nullptr;
}
