// A PipeWire video node that stands in for a compositor's screen-cast stream in tests:
//   pipewire_screen_producer WIDTH HEIGHT RRGGBB [BGRx|RGBx|BGRA|RGBA]
// Offers pictures of WIDTH x HEIGHT in that byte order (BGRx unless told), filled with the colour
// RRGGBB (opaque) and a white 16x16 square that moves one step every picture, ten pictures a
// second, in shared memory. Prints
// "node N" once the node exists; ends on SIGINT or SIGTERM, which removes the node.
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// State shared by the callbacks through their data pointer: the loop, the stream, the frame timer
// and the picture geometry.
struct Producer {
  pw_main_loop* loop = nullptr;
  pw_stream* stream = nullptr;
  spa_hook listener{};
  spa_source* timer = nullptr;
  uint32_t width = 0, height = 0;
  uint32_t colour = 0;  // the fill as one little-endian 32-bit pixel in the chosen byte order
  // Bytes per row, set when a format is agreed.
  uint32_t stride = 0;
  // Counts the pictures drawn; it places the moving square.
  uint32_t step = 0;
  bool announced = false;
};

void draw(Producer& p, uint8_t* pixels) {
  for (uint32_t y = 0; y < p.height; ++y) {
    // stride is in bytes, so rows are reached through the byte pointer; size_t keeps y * stride
    // from overflowing 32 bits.
    auto* row = reinterpret_cast<uint32_t*>(pixels + std::size_t(y) * p.stride);
    for (uint32_t x = 0; x < p.width; ++x) row[x] = p.colour;
  }
  // The square moves 4 pixels per picture and wraps: at width 640 it wraps every 624 pixels, so
  // step 156 puts it back at 0. At a width of 16 or less the modulus is 1 and it stays at the left
  // edge.
  const uint32_t left = (p.step * 4) % (p.width > 16 ? p.width - 16 : 1);
  for (uint32_t y = 0; y < 16 && y < p.height; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(pixels + std::size_t(y) * p.stride);
    // x < p.width clips the square when the picture is narrower than 16 pixels.
    for (uint32_t x = left; x < left + 16 && x < p.width; ++x) row[x] = 0xffffffff;
  }
  ++p.step;
}

// Runs on each timer tick while streaming: it fills one free buffer and hands it back.
void on_timeout(void* data, uint64_t) {
  auto& p = *static_cast<Producer*>(data);
  pw_buffer* buffer = pw_stream_dequeue_buffer(p.stream);
  if (!buffer) return;
  spa_data& d = buffer->buffer->datas[0];
  // A buffer that is unmapped or too small is queued back without drawing and with its chunk
  // unchanged.
  if (d.data && d.maxsize >= p.stride * p.height) {
    draw(p, static_cast<uint8_t*>(d.data));
    d.chunk->offset = 0;
    d.chunk->stride = int32_t(p.stride);
    d.chunk->size = p.stride * p.height;
  }
  pw_stream_queue_buffer(p.stream, buffer);
}

void on_state_changed(void* data, pw_stream_state, pw_stream_state state, const char* error) {
  auto& p = *static_cast<Producer*>(data);
  pw_loop* loop = pw_main_loop_get_loop(p.loop);
  if (state == PW_STREAM_STATE_ERROR) {
    std::fprintf(stderr, "producer: %s\n", error ? error : "stream error");
    pw_main_loop_quit(p.loop);
  }
  // The node id is printed once, on the first pause, and flushed so a reader on a pipe sees it at
  // once.
  if (state == PW_STREAM_STATE_PAUSED && !p.announced) {
    p.announced = true;
    std::printf("node %u\n", pw_stream_get_node_id(p.stream));
    std::fflush(stdout);
  }
  if (state == PW_STREAM_STATE_STREAMING) {
    // The first tick comes 1 ns after arming, then one every 100 ms, giving ten pictures a second;
    // any other state disarms the timer.
    timespec first{0, 1}, every{0, 100 * 1000 * 1000};
    pw_loop_update_timer(loop, p.timer, &first, &every, false);
  } else {
    pw_loop_update_timer(loop, p.timer, nullptr, nullptr, false);
  }
}

void on_param_changed(void* data, uint32_t id, const spa_pod* param) {
  auto& p = *static_cast<Producer*>(data);
  // A null param means the format was cleared; it is ignored.
  if (!param || id != SPA_PARAM_Format) return;
  // All four formats take 4 bytes per pixel; on_timeout relies on this stride for its size check
  // and for drawing.
  p.stride = p.width * 4;
  uint8_t storage[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  // Asks for 2 to 8 buffers (4 preferred), each one block of stride * height bytes, in memfd or
  // plain memory: 640x480 gives stride 2560 and 1228800 bytes.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 8), SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
      SPA_POD_Int(int(p.stride * p.height)), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(int(p.stride)),
      SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr))))};
  pw_stream_update_params(p.stream, params, 1);
}

// Signals added with pw_loop_add_signal are delivered on the loop, so quitting here lets main tear
// down the stream.
void on_signal(void* data, int) { pw_main_loop_quit(static_cast<Producer*>(data)->loop); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fprintf(stderr, "usage: pipewire_screen_producer WIDTH HEIGHT RRGGBB [BGRx|RGBx|BGRA|RGBA]\n");
    return 2;
  }
  Producer p;
  // atoi turns text that is not a number into 0.
  p.width = uint32_t(std::atoi(argv[1]));
  p.height = uint32_t(std::atoi(argv[2]));
  // Read as hex: "ff8000" gives r 255, g 128, b 0.
  const uint32_t rgb = uint32_t(std::strtoul(argv[3], nullptr, 16));
  const std::string order = argc == 5 ? argv[4] : "BGRx";
  const uint32_t r = rgb >> 16, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  // Bytes in memory: B G R x (BGRx) is the little-endian pixel 0xxxRRGGBB; R G B x is 0xxxBBGGRR.
  const bool bgr = order[0] == 'B';
  // With "ff8000", BGRx gives 0xffff8000 and RGBx gives 0xff0080ff; the top byte is always 0xff,
  // so BGRA and RGBA pictures are opaque.
  p.colour = 0xff000000u | (bgr ? (r << 16 | g << 8 | b) : (b << 16 | g << 8 | r));
  // An unrecognised name offers BGRx.
  const spa_video_format format = order == "RGBx"   ? SPA_VIDEO_FORMAT_RGBx
                                  : order == "BGRA" ? SPA_VIDEO_FORMAT_BGRA
                                  : order == "RGBA" ? SPA_VIDEO_FORMAT_RGBA
                                                    : SPA_VIDEO_FORMAT_BGRx;
  pw_init(&argc, &argv);
  p.loop = pw_main_loop_new(nullptr);
  pw_loop* loop = pw_main_loop_get_loop(p.loop);
  pw_loop_add_signal(loop, SIGINT, on_signal, &p);
  pw_loop_add_signal(loop, SIGTERM, on_signal, &p);
  p.timer = pw_loop_add_timer(loop, on_timeout, &p);
  pw_context* context = pw_context_new(loop, nullptr, 0);
  pw_core* core = pw_context_connect(context, nullptr, 0);
  if (!core) {
    std::fprintf(stderr, "producer: cannot connect to PipeWire\n");
    return 1;
  }
  // The Video/Source media class is what lists the node as a video source.
  p.stream = pw_stream_new(core, "lumavex-test-screen",
                           pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", nullptr));
  pw_stream_events events{};
  events.version = PW_VERSION_STREAM_EVENTS;
  events.state_changed = on_state_changed;
  events.param_changed = on_param_changed;
  pw_stream_add_listener(p.stream, &p.listener, &events, &p);

  uint8_t storage[512];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(storage, sizeof storage);
  const spa_rectangle size = SPA_RECTANGLE(p.width, p.height);
  const spa_fraction rate = SPA_FRACTION(10, 1);
  // Offers exactly one format: the given size and byte order at 10 pictures a second.
  const spa_pod* params[1] = {static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType,
      SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw),
      SPA_FORMAT_VIDEO_format, SPA_POD_Id(format), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
      SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)))};
  // DRIVER makes this stream time the graph itself; MAP_BUFFERS gives mapped memory in d.data,
  // which draw writes to.
  pw_stream_connect(p.stream, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                    pw_stream_flags(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
  // Returns once on_signal or a stream error quits the loop.
  pw_main_loop_run(p.loop);
  // Destroying the stream removes the node.
  pw_stream_destroy(p.stream);
  pw_core_disconnect(core);
  pw_context_destroy(context);
  pw_main_loop_destroy(p.loop);
  return 0;
}
