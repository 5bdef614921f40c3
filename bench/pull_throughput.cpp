// Pull throughput: how many pictures a second the host's frame pull delivers from a decoder fed a
// busy 1170x2532 60 fps clip, against FFmpeg's own decoder doing the same job: both take the same
// packets from memory one at a time (a packet in, its picture out), decode with the same threads
// (slice threads, one per core, as the receiver's decoder does) and deliver each picture as
// tightly packed YUV 4:2:0, and both are timed from the first packet handed over to the last
// picture out. Run alternately on the same machine; prints both rates, their ratio and the load
// average.
//
// Usage: bench_pull_throughput [work folder] [runs]   (the clip is made there once, by ffmpeg)
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/cpu.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "PixelBuffer.h"
#include "h264_decoder.h"
#include "pixel_buffer_conversion.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1170;
constexpr int kHeight = 2532;
constexpr int kFps = 60;
constexpr int kSeconds = 5;

int run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Clip {
  std::vector<uint8_t> configuration;
  std::vector<std::vector<uint8_t>> packets;
};

Clip load(const std::string& path) {
  Clip clip;
  AVFormatContext* format = nullptr;
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) return clip;
  avformat_find_stream_info(format, nullptr);
  const AVCodecParameters* parameters = format->streams[0]->codecpar;
  clip.configuration.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(format, packet) >= 0) {
    if (packet->stream_index == 0) clip.packets.emplace_back(packet->data, packet->data + packet->size);
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return clip;
}

// Pictures a second of the host's pull loop over the whole clip, optionally with each picture
// also converted to a pixel buffer (what the recording engine does with it). Each packet is pushed
// and then pulled, as the reference sends one packet and receives what it gives, so the queue
// never holds more than one packet and none is dropped. Timed from the first push to the last
// picture. `dropped` counts packets the queue refused (there should be none).
double pull_rate(const Clip& clip, bool with_pixel_buffer, int* pictures_out, int* dropped) {
  h264_decoder* decoder =
      h264_decoder_create(clip.configuration.data(), static_cast<int32_t>(clip.configuration.size()));
  int pictures = 0;
  *dropped = 0;
  const auto start = Clock::now();
  for (size_t i = 0; i < clip.packets.size(); ++i) {
    const auto& unit = clip.packets[i];
    auto* payload = static_cast<uint8_t*>(av_mallocz(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(payload, unit.data(), unit.size());
    if (h264_decoder_push(decoder, payload, unit.size(), static_cast<int64_t>(i) * 1'000'000 / kFps) != 0) {
      ++*dropped;
      continue;
    }
    AVFrame* frame = av_frame_alloc();
    if (h264_decoder_pull(decoder, frame) == 0 && frame->width > 0) {
      ++pictures;
      if (with_pixel_buffer) {
        lumavex::PixelBuffer* buffer = nullptr;
        if (frame_to_pixel_buffer(frame, &buffer) == 0) buffer->release();
      }
    }
    av_freep(&frame->data[0]);
    av_frame_free(&frame);
  }
  const auto last = Clock::now();
  h264_decoder_destroy(decoder);
  *pictures_out = pictures;
  return pictures / std::chrono::duration<double>(last - start).count();
}

// The reference: FFmpeg's H.264 decoder on the same packets from memory, with the same threads
// of the same kind (slice threads, one per core, as the receiver's decoder has), each picture
// copied out tightly packed as the pull delivers it, the delayed pictures flushed.
double reference_rate(const Clip& clip, int* pictures_out) {
  const AVCodec* codec = avcodec_find_decoder_by_name("h264");
  AVCodecContext* context = avcodec_alloc_context3(codec);
  context->extradata = static_cast<uint8_t*>(av_mallocz(clip.configuration.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  memcpy(context->extradata, clip.configuration.data(), clip.configuration.size());
  context->extradata_size = static_cast<int>(clip.configuration.size());
  context->thread_count = av_cpu_count();
  context->thread_type = FF_THREAD_SLICE;
  if (avcodec_open2(context, codec, nullptr) < 0) {
    avcodec_free_context(&context);
    return 0;
  }
  AVPacket* packet = av_packet_alloc();
  AVFrame* picture = av_frame_alloc();
  std::vector<uint8_t> packed;
  int pictures = 0;
  const auto receive = [&] {
    while (avcodec_receive_frame(context, picture) == 0) {
      const auto format = static_cast<AVPixelFormat>(picture->format);
      packed.resize(size_t(av_image_get_buffer_size(format, picture->width, picture->height, 1)));
      av_image_copy_to_buffer(packed.data(), int(packed.size()), picture->data, picture->linesize, format,
                              picture->width, picture->height, 1);
      ++pictures;
      av_frame_unref(picture);
    }
  };
  const auto start = Clock::now();
  for (size_t i = 0; i < clip.packets.size(); ++i) {
    const auto& unit = clip.packets[i];
    auto* payload = static_cast<uint8_t*>(av_mallocz(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    memcpy(payload, unit.data(), unit.size());
    av_packet_from_data(packet, payload, static_cast<int>(unit.size()));
    packet->pts = packet->dts = static_cast<int64_t>(i) * 1'000'000 / kFps;
    avcodec_send_packet(context, packet);
    av_packet_unref(packet);
    receive();
  }
  avcodec_send_packet(context, nullptr);
  receive();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  av_frame_free(&picture);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  *pictures_out = pictures;
  return pictures / seconds;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : ".";
  int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 3;
  std::string path = folder + "/pull-throughput-1170x2532-60.mp4";
  struct stat existing;
  if (stat(path.c_str(), &existing) != 0) {
    fprintf(stderr, "bench: making %s\n", path.c_str());
    std::string source = "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                         ":rate=" + std::to_string(kFps);
    if (run({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", source,
             "-t", std::to_string(kSeconds), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-profile:v", "high",
             "-bf", "0", "-g", std::to_string(kFps), "-preset", "veryfast", "-b:v", "32M", path}) != 0) {
      fprintf(stderr, "bench: ffmpeg could not make the clip\n");
      return 1;
    }
  }
  Clip clip = load(path);
  if (clip.packets.empty()) {
    fprintf(stderr, "bench: cannot read %s\n", path.c_str());
    return 1;
  }
  const int frames = static_cast<int>(clip.packets.size());
  av_log_set_level(AV_LOG_ERROR);

  std::vector<double> reference, pull, pull_buffer;
  int pictures = 0, reference_pictures = 0, dropped = 0, dropped_buffer = 0;
  for (int i = 0; i < runs; ++i) {
    reference.push_back(reference_rate(clip, &reference_pictures));
    pull.push_back(pull_rate(clip, false, &pictures, &dropped));
    pull_buffer.push_back(pull_rate(clip, true, &pictures, &dropped_buffer));
  }
  double load[3] = {0, 0, 0};
  getloadavg(load, 3);
  const double ffmpeg = median(reference);
  printf("clip: %dx%d %d fps, %d frames, %.1f Mb/s; %d slice threads on both sides, one packet in, its picture out\n",
         kWidth, kHeight, kFps,
         frames,
         [&] {
           double bytes = 0;
           for (const auto& unit : clip.packets) bytes += unit.size();
           return bytes * 8 / (frames / double(kFps)) / 1e6;
         }(),
         av_cpu_count());
  printf("libavcodec from memory, packed   %7.1f fps (median of %d, %d pictures)\n", ffmpeg, runs,
         reference_pictures);
  printf("h264_decoder_pull                %7.1f fps  ratio %.2f (%d pictures, %d packets dropped)\n", median(pull),
         median(pull) / ffmpeg, pictures, dropped + dropped_buffer);
  printf("h264_decoder_pull + pixel buffer %7.1f fps  ratio %.2f (also converts; the reference does not)\n",
         median(pull_buffer), median(pull_buffer) / ffmpeg);
  printf("target: pull ratio at least 0.90; load average %.2f %.2f %.2f at the end, on %d cores\n", load[0], load[1],
         load[2], av_cpu_count());
  return 0;
}
