// The mirroring data connection: one listener, one accepted sender, and a reader thread that turns
// 128-byte-header packets into decoder configurations and queued access units. Decoding happens on
// the host's pulls, so a slow host never stalls the reads.
#include "airplay.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "air.h"
#include "h264_decoder.h"
#include "Log.h"
#include "open_port.h"

constexpr lumavex::Log kLog{"airplay"};

namespace {

enum : int32_t {
  kStarted = 1,   // waiting for a sender, or connected without a configuration yet
  kDecoding = 2,  // a configuration built the current decoder
  kStopping = 3,  // airplay_stop began
  kFailed = -1,   // a header or payload read failed; the reader has ended
};

constexpr size_t kHeaderSize = 128;
// Payloads above this size end the connection as a failure. A 4K intra frame is a few MiB; the
// bound keeps a corrupt or hostile size field from allocating up to 4 GiB.
constexpr uint32_t kMaxPayload = AIR_MAX_PAYLOAD;
constexpr int kReceiveTimeoutSeconds = 5;

enum PayloadType : uint8_t { kVideo = 0, kCodecConfiguration = 1 };

uint32_t read_le32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The header's NTP-format timestamp (seconds and 2^-32 s fraction) in microseconds.
uint64_t header_time_us(const uint8_t* header) {
  uint64_t fraction = read_le32(header + 8);
  uint64_t seconds = read_le32(header + 12);
  return seconds * 1'000'000 + ((fraction * 1'000'000) >> 32);
}

}  // namespace

// Lock order of the receiver: instance lock, then this record's lock, then the decoder queue's.
struct airplay {
  std::atomic<int32_t> state{kStarted};  // written by the reader and airplay_stop
  uint16_t data_port = 0;
  int listener = -1;
  // Replaced only by the reader, under `lock`; pulls use it only under `lock`. The reader reads
  // the pointer without the lock, since no other thread writes it while the reader runs.
  h264_decoder* decoder = nullptr;
  std::thread thread;
  std::atomic<int> connection{-1};  // stored by the reader after accept; shut down by the stop
  std::mutex lock;
  uint32_t allowed_peer = 0;  // IPv4, network byte order
};

namespace {

bool reading(const airplay* record) {
  int32_t state = record->state.load();
  return state == kStarted || state == kDecoding;
}

// A read failure ends the reader; a stop already under way keeps its state.
void mark_failed(airplay* record) {
  int32_t state = record->state.load();
  while ((state == kStarted || state == kDecoding) && !record->state.compare_exchange_weak(state, kFailed)) {
  }
}

// Accepts the sender's one connection: only from the allowed peer; a connection from any other
// address is closed and the wait goes on. Returns the connection, or -1 when accept failed (a stop
// shutting the listener down included).
int accept_sender(airplay* record) {
  for (;;) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int fd = accept(record->listener, reinterpret_cast<sockaddr*>(&peer), &length);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    if (peer.sin_family == AF_INET && peer.sin_addr.s_addr == record->allowed_peer) return fd;
    char address[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
    kLog("refused a data connection from %s", address);
    close(fd);
    if (!reading(record)) return -1;
  }
}

// A codec configuration replaces the decoder unless it is the current one byte for byte. The old
// queue is aborted first, so that a pull arriving meanwhile returns -1 instead of decoding packets
// meant for a decoder about to go; a pull in progress finishes before the lock is ours.
void accept_configuration(airplay* record, const uint8_t* configuration, uint32_t size) {
  if (h264_decoder_same_config(record->decoder, configuration, static_cast<int32_t>(size))) return;
  h264_decoder_abort(record->decoder);
  std::lock_guard guard(record->lock);
  h264_decoder_destroy(record->decoder);
  record->decoder = h264_decoder_create(configuration, static_cast<int32_t>(size));
  int32_t started = kStarted;
  record->state.compare_exchange_strong(started, kDecoding);
}

// Reads one 128-byte header into `header`, keeping what already arrived across receive
// time-outs so that a sender pausing inside a header keeps the stream's framing. Returns 1 for a
// whole header, 0 when the reader should re-check the state (a time-out), or the failing recv
// result (0 is mapped to -2 so that callers can tell it from a time-out; errno is kept).
ssize_t read_header(int fd, uint8_t* header, size_t* have) {
  ssize_t got = recv(fd, header + *have, kHeaderSize - *have, 0);
  if (got > 0) {
    *have += static_cast<size_t>(got);
    if (*have < kHeaderSize) return 0;
    *have = 0;
    return 1;
  }
  if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return 0;
  return got == 0 ? -2 : got;
}

void read_packets(airplay* record, int fd) {
  timeval timeout{kReceiveTimeoutSeconds, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

  uint8_t header[kHeaderSize];
  size_t have = 0;
  bool have_base = false;
  uint64_t base_us = 0;
  while (reading(record)) {
    ssize_t result = read_header(fd, header, &have);
    if (result == 0) continue;
    if (result < 0) {
      // A stop under way (the TEARDOWN, the recording ending) wakes the read on purpose.
      if (!reading(record)) return;
      lumavex::Log::verbatim("error when recv airplay header: %zd %d", result == -2 ? ssize_t{0} : result,
                             result == -2 ? 0 : errno);
      mark_failed(record);
      return;
    }

    uint32_t size = read_le32(header);
    uint8_t type = header[4];
    if (size == 0) continue;  // a packet without payload (a heartbeat): no base timestamp either
    uint64_t time_us = header_time_us(header);
    if (!have_base) {
      base_us = time_us;
      have_base = true;
    }
    if (size > kMaxPayload) {
      kLog("payload of %u bytes is above the limit of %u", size, kMaxPayload);
      mark_failed(record);
      return;
    }
    // The padding lets the decoder read past the access unit's end; it must be zero.
    auto* payload = static_cast<uint8_t*>(av_malloc(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!payload) {
      kLog("no memory for a payload of %u bytes", size);
      mark_failed(record);
      return;
    }
    memset(payload + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    ssize_t got = recv_all(fd, payload, size);
    if (got < 1) {
      lumavex::Log::verbatim("error when recv airplay payload: %zd %d", got, got < 0 ? errno : 0);
      av_free(payload);
      mark_failed(record);
      return;
    }

    switch (type) {
      case kCodecConfiguration:
        accept_configuration(record, payload, size);
        av_free(payload);
        break;
      case kVideo:
        if (record->decoder) {
          // Unsigned difference read as signed: a time before the base is negative.
          auto time = static_cast<int64_t>(time_us - base_us);
          h264_decoder_push(record->decoder, payload, size, time);  // takes the payload
        } else {
          av_free(payload);  // video before any configuration cannot be decoded
        }
        break;
      default:
        av_free(payload);
        break;
    }
  }
}

void airplay_thread(airplay* record) {
  pthread_setname_np(pthread_self(), "airplay");
  // A record started on a connection has no listener and reads that connection at once.
  int fd = record->listener >= 0 ? accept_sender(record) : record->connection.load();
  record->connection.store(fd);
  // Checked after the store: either this sees the stop's state, or the stop sees the connection
  // and shuts it down.
  if (reading(record)) {
    if (fd < 0) {
      // Accept failed without a stop: the connection can never come.
      lumavex::Log::verbatim("error when recv airplay header: %d %d", -1, errno);
      mark_failed(record);
    } else {
      read_packets(record, fd);
    }
  }
  // Every later pull returns -1 at once, also with packets still queued.
  h264_decoder_abort(record->decoder);
}

void start_reader(airplay* record) {
  try {
    record->thread = std::thread(airplay_thread, record);
  } catch (const std::system_error& error) {
    kLog("cannot start the reader thread: %s", error.what());
    exit(1);
  }
}

}  // namespace

ssize_t recv_all(int fd, void* buffer, size_t n) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  size_t have = 0;
  while (have < n) {
    ssize_t got = recv(fd, bytes + have, n - have, 0);
    if (got <= 0) return got;
    have += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(n);
}

airplay* airplay_start(uint32_t allowed_peer) {
  auto* record = new (std::nothrow) airplay;
  if (!record) return nullptr;
  record->allowed_peer = allowed_peer;
  record->listener = open_port(&record->data_port, 0);
  int result = listen(record->listener, 1);
  if (result != 0) {
    lumavex::Log::verbatim("airplay_start failed to listen %d, %d, %d", record->data_port, result, errno);
    exit(1);
  }
  start_reader(record);
  return record;
}

airplay* airplay_start_connected(int connection) {
  auto* record = new (std::nothrow) airplay;
  if (!record) return nullptr;
  record->connection.store(connection);
  start_reader(record);
  return record;
}

uint16_t airplay_data_port(airplay* record) { return record->data_port; }

void airplay_stop(airplay** record) {
  if (!record || !*record) return;
  airplay* mirror = *record;
  mirror->state.store(kStopping);
  // Wake the reader wherever it waits: in accept, or in a receive on the connection.
  int connection = mirror->connection.load();
  if (connection >= 0) shutdown(connection, SHUT_RDWR);
  if (mirror->listener >= 0) shutdown(mirror->listener, SHUT_RDWR);
  mirror->thread.join();
  connection = mirror->connection.load();
  if (connection >= 0) close(connection);
  if (mirror->listener >= 0) close(mirror->listener);
  {
    std::lock_guard guard(mirror->lock);
    h264_decoder_destroy(mirror->decoder);
    mirror->decoder = nullptr;
  }
  delete mirror;
  *record = nullptr;
}

int airplay_pull(airplay* record, AVFrame* frame) {
  std::lock_guard guard(record->lock);
  return record->decoder ? h264_decoder_pull(record->decoder, frame) : -1;
}

int airplay_pull_reference(airplay* record, AVFrame* frame) {
  std::lock_guard guard(record->lock);
  return record->decoder ? h264_decoder_pull_reference(record->decoder, frame) : -1;
}

int airplay_pull_access_unit(airplay* record, AVPacket* packet) {
  std::lock_guard guard(record->lock);
  return record->decoder ? h264_decoder_pull_access_unit(record->decoder, packet) : -1;
}
