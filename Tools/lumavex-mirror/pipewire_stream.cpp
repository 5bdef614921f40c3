/*
 * Captures a shared screen through PipeWire for the streaming thread. open_portal_screen takes a
 * remote descriptor and node from a portal session. open makes three pictures and the encoder, and
 * connect builds the thread loop, core, registry and a stream that offers shared-memory and linear
 * DMA-BUF formats. On PipeWire's thread, on_param_changed records the negotiated format, and
 * on_process passes the newest buffer to convert, which swaps the finished picture into newest_
 * under mutex_. The streaming thread waits in wait_for_change and takes that picture in capture. A
 * failure or the node's removal calls end, after which capture returns null with the reason.
 */
#include "pipewire_stream.h"

#include <linux/dma-buf.h>
#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/type-info.h>
#include <spa/utils/result.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "screen_source.h"
#include "stop_signal.h"

namespace lumavex::mirror {
namespace {

// Covers the four formats offered in connect. Any other format gives AV_PIX_FMT_NONE, which
// on_param_changed treats as unsupported and which ends the source.
AVPixelFormat pixel_format(uint32_t spa_format) {
  switch (spa_format) {
    case SPA_VIDEO_FORMAT_BGRx:
      return AV_PIX_FMT_BGR0;
    case SPA_VIDEO_FORMAT_RGBx:
      return AV_PIX_FMT_RGB0;
    case SPA_VIDEO_FORMAT_BGRA:
      return AV_PIX_FMT_BGRA;
    case SPA_VIDEO_FORMAT_RGBA:
      return AV_PIX_FMT_RGBA;
    default:
      return AV_PIX_FMT_NONE;
  }
}

// A DMA-BUF plane mapped for reading, with the cache synchronised around the read.
class MappedDmaBuf {
 public:
  // Maps from offset 0 of the descriptor, so the caller passes the plane's map offset plus its
  // size. On mmap failure data_ stays null, which the caller checks and which makes the destructor
  // skip the sync and the unmap.
  MappedDmaBuf(int fd, std::size_t size) : fd_(fd), size_(size) {
    void* address = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) return;
    data_ = static_cast<const uint8_t*>(address);
    // The start of a CPU read access; the destructor closes it with the matching end sync after
    // the picture has been read.
    dma_buf_sync sync{DMA_BUF_SYNC_START | DMA_BUF_SYNC_READ};
    ::ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
  }
  ~MappedDmaBuf() {
    if (!data_) return;
    dma_buf_sync sync{DMA_BUF_SYNC_END | DMA_BUF_SYNC_READ};
    ::ioctl(fd_, DMA_BUF_IOCTL_SYNC, &sync);
    ::munmap(const_cast<uint8_t*>(data_), size_);
  }
  const uint8_t* data() const { return data_; }

 private:
  int fd_;
  std::size_t size_;
  const uint8_t* data_ = nullptr;
};

class PipeWireScreenSource final : public ScreenSource {
 public:
  static std::unique_ptr<VideoSource> open(int remote_fd, uint32_t node,
                                           std::unique_ptr<PortalSession> session,
                                           const EncodeSettings& settings, std::string& error);
  ~PipeWireScreenSource() override;

 private:
  explicit PipeWireScreenSource(const EncodeSettings& settings) : settings_(settings), converter_(settings) {}
  bool connect(int remote_fd, std::string& error);
  bool wait_for_change(Clock::time_point until) override;
  AVFrame* capture() override;

  // PipeWire's thread.
  static void on_state_changed(void* self, pw_stream_state, pw_stream_state state, const char* message);
  static void on_param_changed(void* self, uint32_t id, const spa_pod* param);
  static void on_process(void* self);
  static void on_global_remove(void* self, uint32_t id);
  static void on_core_error(void* self, uint32_t id, int seq, int res, const char* message);
  void convert(const spa_buffer* buffer);
  void end(const std::string& reason);

  EncodeSettings settings_;
  // The PipeWire node id of the shared screen, used both as the stream's target and to recognise
  // its removal in on_global_remove.
  uint32_t node_ = 0;
  std::unique_ptr<PortalSession> session_;
  pw_thread_loop* loop_ = nullptr;
  pw_context* context_ = nullptr;
  pw_core* core_ = nullptr;
  pw_registry* registry_ = nullptr;
  pw_stream* stream_ = nullptr;
  // The hooks and event tables are members because PipeWire keeps pointers to them for as long as
  // the listeners stay registered.
  spa_hook core_listener_{};
  spa_hook registry_listener_{};
  spa_hook stream_listener_{};
  pw_core_events core_events_{};
  pw_registry_events registry_events_{};
  pw_stream_events stream_events_{};

  // Set by param_changed, read by process (both on PipeWire's thread).
  RawPicture format_;
  // True when the negotiated format carries a modifier, which only the DMA-BUF offer includes; it
  // decides the buffer data types requested in on_param_changed.
  bool dma_buf_ = false;
  ScreenPictureConverter converter_;  // PipeWire's thread
  // converting_, newest_ and picture_ rotate by pointer swaps, so no picture is copied. Each
  // thread writes only its own picture, and newest_ is exchanged only under mutex_.
  FramePtr converting_;               // PipeWire's thread

  std::mutex mutex_;
  std::condition_variable arrived_;
  FramePtr newest_;  // under mutex_
  // True while newest_ holds a picture that capture has not taken yet.
  bool fresh_ = false;
  // Once set it is never cleared; end_reason_ keeps the first reason given.
  bool ended_ = false;
  std::string end_reason_;

  FramePtr picture_;  // the streaming thread's
};

std::unique_ptr<VideoSource> PipeWireScreenSource::open(int remote_fd, uint32_t node,
                                                        std::unique_ptr<PortalSession> session,
                                                        const EncodeSettings& settings, std::string& error) {
  // The constructor is private, so make_unique cannot reach it.
  auto source = std::unique_ptr<PipeWireScreenSource>(new PipeWireScreenSource(settings));
  source->node_ = node;
  source->session_ = std::move(session);
  source->converting_ = source->converter_.make_picture();
  source->newest_ = source->converter_.make_picture();
  source->picture_ = source->converter_.make_picture();
  // Up to connect, remote_fd is closed here on every failure. connect closes it itself when it
  // fails before handing it to pw_context_connect_fd.
  if (!source->converting_ || !source->newest_ || !source->picture_) {
    ::close(remote_fd);
    error = "out of memory for a picture";
    return nullptr;
  }
  if (!source->open_encoder(settings, error)) {
    ::close(remote_fd);
    return nullptr;
  }
  // If connect fails partway, destroying source releases whatever connect had already created.
  if (!source->connect(remote_fd, error)) return nullptr;
  return source;
}

bool PipeWireScreenSource::connect(int remote_fd, std::string& error) {
  pw_init(nullptr, nullptr);
  loop_ = pw_thread_loop_new("lumavex-pipewire", nullptr);
  context_ = loop_ ? pw_context_new(pw_thread_loop_get_loop(loop_), nullptr, 0) : nullptr;
  if (!context_) {
    ::close(remote_fd);
    error = "PipeWire: cannot make a context";
    return false;
  }
  // The loop lock is held while the core, registry and stream are made and connected, and is
  // released before the loop's thread starts.
  pw_thread_loop_lock(loop_);
  core_ = pw_context_connect_fd(context_, remote_fd, nullptr, 0);  // takes the descriptor
  if (!core_) {
    pw_thread_loop_unlock(loop_);
    error = "PipeWire: cannot use the portal's connection";
    return false;
  }
  core_events_.version = PW_VERSION_CORE_EVENTS;
  core_events_.error = on_core_error;
  pw_core_add_listener(core_, &core_listener_, &core_events_, this);
  // The node leaving the registry means the person stopped sharing (or the window closed).
  registry_ = pw_core_get_registry(core_, PW_VERSION_REGISTRY, 0);
  registry_events_.version = PW_VERSION_REGISTRY_EVENTS;
  registry_events_.global_remove = on_global_remove;
  pw_registry_add_listener(registry_, &registry_listener_, &registry_events_, this);

  stream_ = pw_stream_new(
      core_, "lumavex-mirror",
      pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture", PW_KEY_MEDIA_ROLE,
                        "Screen", PW_KEY_TARGET_OBJECT, std::to_string(node_).c_str(), nullptr));
  stream_events_.version = PW_VERSION_STREAM_EVENTS;
  stream_events_.state_changed = on_state_changed;
  stream_events_.param_changed = on_param_changed;
  stream_events_.process = on_process;
  pw_stream_add_listener(stream_, &stream_listener_, &stream_events_, this);

  // Shared memory first; a linear DMA-BUF, which can be mapped, second.
  uint8_t buffer[2048];
  // Both format objects are built one after another into this one buffer, so both pointers stay
  // valid through pw_stream_connect.
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  const spa_rectangle preferred = SPA_RECTANGLE(uint32_t(settings_.width), uint32_t(settings_.height));
  const spa_rectangle smallest = SPA_RECTANGLE(1, 1);
  const spa_rectangle largest = SPA_RECTANGLE(16384, 16384);
  // Any rate the compositor keeps (0/1: only when something changed), at most the receiver's.
  const spa_fraction no_rate = SPA_FRACTION(0, 1);
  const spa_fraction max_rate = SPA_FRACTION(uint32_t(settings_.fps), 1);
  const spa_fraction highest = SPA_FRACTION(1000, 1);
  auto format = [&](bool linear_dma_buf) {
    spa_pod_frame frame;
    spa_pod_builder_push_object(&builder, &frame, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat);
    // The enum choice counts five values: the first BGRx is the default, followed by the four
    // allowed formats. Size defaults to the encode settings within 1x1 to 16384x16384, and
    // maxFramerate defaults to and tops out at settings_.fps.
    spa_pod_builder_add(
        &builder, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video), SPA_FORMAT_mediaSubtype,
        SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&preferred, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&no_rate, &no_rate, &highest),
        SPA_FORMAT_VIDEO_maxFramerate, SPA_POD_CHOICE_RANGE_Fraction(&max_rate, &no_rate, &max_rate), 0);
    if (linear_dma_buf) {
      // A mandatory modifier property with the single value 0 limits this second offer to a linear
      // layout.
      spa_pod_builder_prop(&builder, SPA_FORMAT_VIDEO_modifier, SPA_POD_PROP_FLAG_MANDATORY);
      spa_pod_builder_long(&builder, 0);  // DRM_FORMAT_MOD_LINEAR
    }
    return static_cast<const spa_pod*>(spa_pod_builder_pop(&builder, &frame));
  };
  const spa_pod* params[2] = {format(false), format(true)};
  // MAP_BUFFERS asks PipeWire to map the buffers it can, which fills data.data. A DMA-BUF left
  // unmapped is mapped in convert instead.
  const int rc =
      pw_stream_connect(stream_, PW_DIRECTION_INPUT, node_,
                        pw_stream_flags(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 2);
  pw_thread_loop_unlock(loop_);
  if (rc < 0) {
    error = std::string("PipeWire: cannot connect to the shared screen: ") + spa_strerror(rc);
    return false;
  }
  // Callbacks begin running on PipeWire's thread only once it starts here.
  if (pw_thread_loop_start(loop_) < 0) {
    error = "PipeWire: cannot start its thread";
    return false;
  }
  return true;
}

PipeWireScreenSource::~PipeWireScreenSource() {
  // The loop stops first, so no callback can touch this object while its PipeWire objects are
  // destroyed in the reverse order of their creation.
  if (loop_) pw_thread_loop_stop(loop_);
  if (stream_) pw_stream_destroy(stream_);
  if (registry_) pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry_));
  if (core_) pw_core_disconnect(core_);
  if (context_) pw_context_destroy(context_);
  if (loop_) pw_thread_loop_destroy(loop_);
}

// The first call wins and later calls are ignored. The notify wakes wait_for_change so that
// capture can report the end.
void PipeWireScreenSource::end(const std::string& reason) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  ended_ = true;
  end_reason_ = reason;
  arrived_.notify_all();
}

void PipeWireScreenSource::on_state_changed(void* self, pw_stream_state, pw_stream_state state,
                                            const char* message) {
  auto* source = static_cast<PipeWireScreenSource*>(self);
  // Any other state change is ignored.
  if (state == PW_STREAM_STATE_ERROR)
    source->end(std::string("PipeWire stream failed: ") + (message ? message : "unknown error"));
  else if (state == PW_STREAM_STATE_UNCONNECTED)
    source->end("screen sharing stopped: the PipeWire stream was disconnected");
}

void PipeWireScreenSource::on_global_remove(void* self, uint32_t id) {
  auto* source = static_cast<PipeWireScreenSource*>(self);
  if (id == source->node_) source->end("screen sharing stopped: the shared screen is gone");
}

void PipeWireScreenSource::on_core_error(void* self, uint32_t id, int, int res, const char* message) {
  // Only errors reported for the core object end the source; errors about other ids are ignored
  // here.
  if (id != PW_ID_CORE) return;
  static_cast<PipeWireScreenSource*>(self)->end(std::string("PipeWire: ") +
                                                (message ? message : spa_strerror(res)));
}

void PipeWireScreenSource::on_param_changed(void* self, uint32_t id, const spa_pod* param) {
  auto* source = static_cast<PipeWireScreenSource*>(self);
  // Only a raw video Format parameter is used; a null param is ignored.
  if (!param || id != SPA_PARAM_Format) return;
  uint32_t media_type = 0, media_subtype = 0;
  if (spa_format_parse(param, &media_type, &media_subtype) < 0 || media_type != SPA_MEDIA_TYPE_video ||
      media_subtype != SPA_MEDIA_SUBTYPE_raw)
    return;
  spa_video_info_raw info{};
  if (spa_format_video_raw_parse(param, &info) < 0) return;
  // Data and stride are placeholders that convert fills in for each buffer.
  source->format_ =
      RawPicture{nullptr, 0, int(info.size.width), int(info.size.height), pixel_format(info.format)};
  source->dma_buf_ = (info.flags & SPA_VIDEO_FLAG_MODIFIER) != 0;
  if (source->format_.format == AV_PIX_FMT_NONE) {
    source->end("the shared screen's pixel format is not supported");
    return;
  }
  uint8_t buffer[1024];
  spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
  // A DMA-BUF format requests DMA-BUF buffers only, while the shared-memory format accepts memfd
  // or plain memory.
  const int data_types =
      source->dma_buf_ ? (1 << SPA_DATA_DmaBuf) : (1 << SPA_DATA_MemFd) | (1 << SPA_DATA_MemPtr);
  const spa_pod* params[2];
  // Asks for four buffers by default, anywhere from 2 to 16.
  params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers,
      SPA_POD_CHOICE_RANGE_Int(4, 2, 16), SPA_PARAM_BUFFERS_dataType, SPA_POD_CHOICE_FLAGS_Int(data_types)));
  // Requests the header metadata so that convert can skip buffers flagged as corrupted.
  params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
      &builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Header),
      SPA_PARAM_META_size, SPA_POD_Int(sizeof(spa_meta_header))));
  pw_stream_update_params(source->stream_, params, 2);
}

void PipeWireScreenSource::on_process(void* self) {
  auto* source = static_cast<PipeWireScreenSource*>(self);
  // Only the newest picture matters; older ones go straight back.
  pw_buffer* newest = nullptr;
  // Drains every ready buffer, requeueing each older one at once. With A, B and C ready, A goes
  // back when B arrives and B when C arrives, so only C is converted.
  while (pw_buffer* buffer = pw_stream_dequeue_buffer(source->stream_)) {
    if (newest) pw_stream_queue_buffer(source->stream_, newest);
    newest = buffer;
  }
  if (!newest) return;
  source->convert(newest->buffer);
  // The buffer is handed back only after the converter has finished reading its memory.
  pw_stream_queue_buffer(source->stream_, newest);
}

void PipeWireScreenSource::convert(const spa_buffer* buffer) {
  // format_ is NONE before the first on_param_changed and after an unsupported format.
  if (buffer->n_datas < 1 || format_.format == AV_PIX_FMT_NONE) return;
  const auto* header = static_cast<const spa_meta_header*>(
      spa_buffer_find_meta_data(buffer, SPA_META_Header, sizeof(spa_meta_header)));
  if (header && (header->flags & SPA_META_HEADER_FLAG_CORRUPTED)) return;
  const spa_data& data = buffer->datas[0];
  // An empty chunk carries no new picture (e.g. only the cursor moved in metadata).
  if (!data.chunk || (data.chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) return;
  // The zero-size test applies only to memory buffers; a DMA-BUF chunk is read whatever size it
  // reports.
  if (data.type != SPA_DATA_DmaBuf && data.chunk->size == 0) return;
  RawPicture raw = format_;
  // All four accepted formats use 4 bytes per pixel, so a 1920-wide picture without a stride gets
  // 7680.
  raw.stride = data.chunk->stride > 0 ? data.chunk->stride : raw.width * 4;
  // For example, offset 0, stride 7680 and height 1080 need 8294400 bytes, which must fit within
  // maxsize.
  const std::size_t needed = std::size_t(data.chunk->offset) + std::size_t(raw.stride) * raw.height;
  std::unique_ptr<MappedDmaBuf> mapped;
  // This mapping lasts only for this call; mapped is destroyed on return, which ends the sync and
  // unmaps the buffer.
  if (data.type == SPA_DATA_DmaBuf && !data.data) {
    mapped = std::make_unique<MappedDmaBuf>(int(data.fd), std::size_t(data.mapoffset) + data.maxsize);
    if (!mapped->data()) return;
    raw.data = mapped->data() + data.mapoffset + data.chunk->offset;
  } else {
    if (!data.data) return;
    raw.data = static_cast<const uint8_t*>(data.data) + data.chunk->offset;
  }
  if (needed > data.maxsize) return;  // a picture larger than its buffer: not to be read
  std::string error;
  // A conversion failure ends the source for good, not just for this picture.
  if (!converter_.convert(raw, converting_.get(), error)) {
    end(error);
    return;
  }
  std::lock_guard lock(mutex_);
  // The finished picture becomes newest_, and the old newest_ becomes the next conversion target.
  // A picture that capture never took is overwritten this way.
  std::swap(converting_, newest_);
  fresh_ = true;
  arrived_.notify_all();
}

bool PipeWireScreenSource::wait_for_change(Clock::time_point until) {
  // The wait runs in steps of at most 100 ms, and the loop also ends when until passes.
  std::unique_lock lock(mutex_);
  // Short steps, so a stop signal ends the wait soon.
  while (!fresh_ && !ended_ && !StopSignal::requested() && Clock::now() < until)
    arrived_.wait_until(lock, std::min(until, Clock::now() + std::chrono::milliseconds(100)));
  // Also true on end, so the caller goes on to capture and finds out why; false means a timeout or
  // a stop signal.
  return fresh_ || ended_;
}

AVFrame* PipeWireScreenSource::capture() {
  std::lock_guard lock(mutex_);
  if (!fresh_) {
    // A picture still fresh is handed out first, and the end reason is reported only after it.
    if (ended_) error_ = end_reason_;
    return nullptr;
  }
  // The returned picture is not written again before the next capture, because convert writes only
  // converting_ and the swap at 845 touches only converting_ and newest_.
  std::swap(newest_, picture_);
  fresh_ = false;
  return picture_.get();
}

}  // namespace

std::unique_ptr<VideoSource> open_pipewire_screen(int remote_fd, uint32_t node,
                                                  std::unique_ptr<PortalSession> session,
                                                  const EncodeSettings& settings, std::string& error) {
  return PipeWireScreenSource::open(remote_fd, node, std::move(session), settings, error);
}

std::unique_ptr<VideoSource> open_portal_screen(const EncodeSettings& settings, std::string& error) {
  auto session = PortalSession::start(default_restore_token_file(), error);
  if (!session) return nullptr;
  // From here the descriptor belongs to open_pipewire_screen, which closes it or passes it to
  // PipeWire.
  const int fd = session->take_remote();
  const uint32_t node = session->node();
  return open_pipewire_screen(fd, node, std::move(session), settings, error);
}

}  // namespace lumavex::mirror
