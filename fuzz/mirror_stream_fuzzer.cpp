// The mirroring data connection: the input is the byte stream a sender writes (128-byte headers,
// payloads, codec configurations, video), fed through a socket pair to the real reader thread,
// while this thread pulls and decodes pictures as the host's frame loop does. Budget per input:
// the CPU and the heap of the whole process (reader, decoder threads and all), which bounds what
// the reader may allocate and queue and what the decoder may build for a stream of this size.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "airplay.h"
#include "input_budget.h"

namespace {

// Bytes still waiting in the reader's end of the pair.
int unread(int fd) {
  int pending = 0;
  ioctl(fd, FIONREAD, &pending);
  return pending;
}

// One pull as the host makes it; the picture is released at once.
int pull_one(airplay* record) {
  AVFrame* frame = av_frame_alloc();
  int result = airplay_pull(record, frame);
  av_freep(&frame->data[0]);
  av_frame_free(&frame);
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::InputBudget budget("mirroring stream", 2000.0, 96u << 20);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
    std::perror("socketpair");
    std::abort();
  }
  airplay* record = airplay_start_connected(pair[0]);

  // The sender writes from its own thread, so the reader's end never fills up.
  std::thread sender([&] {
    size_t sent = 0;
    while (sent < size) {
      ssize_t n = send(pair[1], data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
  });

  // Pull until the reader has nothing more to hand over: nothing queued (or no decoder, or the
  // connection ended) and the bytes waiting in its socket unchanged since the last pull, whether
  // it read them all or stopped reading (a failed stream, or one that ends inside a payload). Each
  // empty pull sleeps 10 ms; a bound on the pulls keeps a picture-less stream short.
  int last_unread = -1;
  for (int pulls = 0; pulls < 256; ++pulls) {
    int result = pull_one(record);
    if (result == -1) usleep(2000);  // no decoder yet: give the reader a moment, as a host's loop does
    int now_unread = unread(pair[0]);
    if ((result == 1 || result == -1) && now_unread == last_unread) break;
    last_unread = now_unread;
  }
  // Stopping shuts the reader's end down, which also ends a send blocked on a reader that gave up.
  airplay_stop(&record);
  sender.join();
  close(pair[1]);
  return 0;
}
