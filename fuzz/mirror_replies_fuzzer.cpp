// The receiver's replies as the sender reads them: the bytes on the control connection, taken
// in pieces as the network hands them over (their sizes come from the first input byte), then
// the reply's body read as a GET /info and as a SETUP reply. The reply must not depend on how
// the bytes were cut, and what the readers accept must lie inside the ranges they promise.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "control_bodies.h"
#include "input_budget.h"
#include "scratch.h"
#include "rtsp_client.h"

namespace {

using lumavex::mirror::ReplyReader;

// Feeds `bytes` in pieces of `piece` bytes (all at once when 0) until the reader is done or fails.
ReplyReader::Status readAll(ReplyReader& reader, std::span<const uint8_t> bytes, size_t piece) {
  ReplyReader::Status status = ReplyReader::Status::need_more;
  for (size_t at = 0; at < bytes.size() && status == ReplyReader::Status::need_more;) {
    const size_t n = piece == 0 ? bytes.size() - at : std::min(piece, bytes.size() - at);
    status = reader.feed(bytes.subspan(at, n));
    at += n;
  }
  return status;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::InputBudget budget("mirror replies", 200.0, 8u << 20);
  const size_t piece = data[0];
  const std::span<const uint8_t> bytes(data + 1, size - 1);

  ReplyReader inPieces, atOnce;
  const ReplyReader::Status status = readAll(inPieces, bytes, piece);
  if (readAll(atOnce, bytes, 0) != status) fuzz::oracle_failure("the reply depends on how its bytes were cut");
  if (status != ReplyReader::Status::done) return 0;

  const lumavex::mirror::RtspReply& reply = inPieces.reply();
  if (reply.body != atOnce.reply().body || reply.status != atOnce.reply().status ||
      reply.headers != atOnce.reply().headers)
    fuzz::oracle_failure("the reply depends on how its bytes were cut");
  if (reply.body.size() > ReplyReader::kMaxBody) fuzz::oracle_failure("a body beyond the reader's limit");
  if (!reply.body.empty() && std::strtoull(reply.header("content-length").c_str(), nullptr, 10) != reply.body.size())
    fuzz::oracle_failure("the body is not Content-Length bytes");

  if (auto display = lumavex::mirror::parse_info_display(reply.body)) {
    if (display->width < 2 || display->width > 8192 || display->height < 2 || display->height > 8192 ||
        display->max_fps < 1 || display->max_fps > 240)
      fuzz::oracle_failure("a display outside the promised ranges");
  }
  for (int type : {lumavex::mirror::kStreamMirroring, lumavex::mirror::kStreamAudio}) {
    if (auto ports = lumavex::mirror::parse_setup_reply(reply.body, type)) {
      if (ports->data_port == 0) fuzz::oracle_failure("a stream without a data port");
    }
  }
  return 0;
}
