/*
 * Finds a hardware HEVC encoder that really opens at a given picture size. openHardwareHevcEncoder
 * rejects software codecs and machines lacking the library or device node the encoder drives, then
 * creates the device (plus an NV12 frame pool for encoders that take device memory) and opens the
 * codec. Prober runs one thread that takes requested sizes in order, tries the names of
 * hardwareHEVCEncoderNames in order, and stores the first that opens, or an empty name, per size;
 * hevcEncoder blocks until its size is answered.
 */
#include "EncoderCapability.h"

#include <dlfcn.h>
#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "HardwareHevcEncoder.h"

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace lumavex {

namespace media {

namespace {

// The device type a hardware encoder needs, and whether it takes frames in device memory.
struct HardwareNeeds {
  AVHWDeviceType device = AV_HWDEVICE_TYPE_NONE;
  AVPixelFormat hardwareFormat = AV_PIX_FMT_NONE;
  bool framesContext = false;
};

// Walks the codec's hardware configs in order: the first offering a frames context wins, otherwise
// the last config seen is kept, and a codec with none keeps device NONE.
HardwareNeeds needsOf(const AVCodec* codec) {
  HardwareNeeds needs;
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (!config) break;
    needs.device = config->device_type;
    needs.hardwareFormat = config->pix_fmt;
    needs.framesContext = (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_FRAMES_CTX) != 0;
    if (needs.framesContext) break;
  }
  return needs;
}

// With the error_code overload, an unreadable or missing folder gives an empty iteration, so the
// answer is false.
bool anyDeviceNode(const char* folder, std::string_view prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// Whether the machine has what an encoder's device needs at all. Opening an encoder whose
// device is missing only fails, after FFmpeg has printed several lines about it; without the
// device there is nothing to ask.
bool deviceMayExistFor(const std::string& name) {
  if (name == "hevc_nvenc") {
    // Only whether the CUDA driver library loads matters, so it is unloaded at once.
    void* cuda = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (cuda) dlclose(cuda);
    return cuda != nullptr;
  }
  if (name == "hevc_v4l2m2m") return anyDeviceNode("/dev", "video");
  return anyDeviceNode("/dev/dri", "renderD");  // VAAPI, QSV and AMF drive a render node
}

// The picture formats the writer can fill: planar 4:2:0 and NV12.
AVPixelFormat fillableFormat(const AVCodec* codec) {
  // A codec listing no formats is taken to accept NV12; otherwise the first of YUV420P or NV12 in
  // the codec's own order is used.
  if (!codec->pix_fmts) return AV_PIX_FMT_NV12;
  for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f)
    if (*f == AV_PIX_FMT_YUV420P || *f == AV_PIX_FMT_NV12) return *f;
  return AV_PIX_FMT_NONE;
}

}  // namespace

OpenedHardwareEncoder openHardwareHevcEncoder(const std::string& name, const HardwareEncoderRequest& request) {
  OpenedHardwareEncoder opened;
  if (request.width < 1 || request.height < 1) return opened;
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec || codec->id != AV_CODEC_ID_HEVC) return opened;
  // Software never counts: a hardware encoder says so or names the device it drives.
  if (!(codec->capabilities & AV_CODEC_CAP_HARDWARE) && !avcodec_get_hw_config(codec, 0)) return opened;
  if (!deviceMayExistFor(name)) return opened;

  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return opened;
  context->width = request.width;
  context->height = request.height;
  context->time_base = request.timeBase;
  // The frame rate is the inverse of the time base: 1/30 gives 30 frames per second.
  context->framerate = av_inv_q(request.timeBase);
  if (request.bitRate > 0) context->bit_rate = request.bitRate;
  if (request.gopSize > 0) context->gop_size = request.gopSize;
  if (request.noFrameReordering) context->max_b_frames = 0;
  if (request.globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  const HardwareNeeds needs = needsOf(codec);
  BufferRefPtr device;
  AVPixelFormat softwareFormat = AV_PIX_FMT_NONE;
  if (needs.device != AV_HWDEVICE_TYPE_NONE) {
    AVBufferRef* created = nullptr;
    if (av_hwdevice_ctx_create(&created, needs.device, nullptr, nullptr, 0) < 0) return opened;
    device.reset(created);
  }
  // A frames context requires a device; such encoders get an 8-frame NV12 pool in device memory.
  if (needs.framesContext && device) {
    BufferRefPtr frames(av_hwframe_ctx_alloc(device.get()));
    if (!frames) return opened;
    auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
    framesContext->format = needs.hardwareFormat;
    framesContext->sw_format = AV_PIX_FMT_NV12;
    framesContext->width = request.width;
    framesContext->height = request.height;
    framesContext->initial_pool_size = 8;
    if (av_hwframe_ctx_init(frames.get()) < 0) return opened;
    // The codec takes its own reference, so the local frames handle freeing its reference on
    // return leaves the pool alive.
    context->hw_frames_ctx = av_buffer_ref(frames.get());
    context->pix_fmt = needs.hardwareFormat;
    softwareFormat = AV_PIX_FMT_NV12;
  } else {
    if (device) context->hw_device_ctx = av_buffer_ref(device.get());
    softwareFormat = fillableFormat(codec);
    if (softwareFormat == AV_PIX_FMT_NONE) return opened;
    context->pix_fmt = softwareFormat;
  }
  // Any failure returns a null codec; the context and device handles free themselves on return.
  if (avcodec_open2(context.get(), codec, nullptr) != 0) return opened;
  opened.codec = std::move(context);
  opened.device = std::move(device);
  opened.softwareFormat = softwareFormat;
  return opened;
}

}  // namespace media

const std::vector<std::string>& hardwareHEVCEncoderNames() {
  static const std::vector<std::string> names = {"hevc_vaapi", "hevc_nvenc", "hevc_qsv", "hevc_amf",
                                                 "hevc_v4l2m2m"};
  return names;
}

bool hardwareEncoderOpens(const std::string& name, int width, int height) {
  media::HardwareEncoderRequest request;
  request.width = width;
  request.height = height;
  // The opened encoder is freed at once; only whether it opened is kept.
  return media::openHardwareHevcEncoder(name, request).codec != nullptr;
}

namespace EncoderCapability {

namespace {

// The probe thread and what it has found. Started with the first request, stopped and joined
// when the process exits.
class Prober {
 public:
  // Created on first use and destroyed at process exit, where the destructor stops and joins the
  // probe thread.
  static Prober& shared() {
    static Prober prober;
    return prober;
  }

  ~Prober() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  // Only queues the size; it does not wait for the probe.
  void request(std::pair<int, int> size) {
    std::lock_guard lock(mutex_);
    requestLocked(size);
  }

  std::string answer(std::pair<int, int> size) {
    std::unique_lock lock(mutex_);
    requestLocked(size);
    // Stopping also wakes the wait; a size still without a result then yields an empty name, the
    // same as no encoder found.
    done_.wait(lock, [&] { return results_.count(size) != 0 || stopping_; });
    auto found = results_.find(size);
    return found != results_.end() ? found->second : std::string();
  }

  int probesRun() {
    std::lock_guard lock(mutex_);
    return static_cast<int>(results_.size());
  }

 private:
  // A size already answered, queued or being probed is not queued again, so each size is probed
  // once per process; the one thread starts with the first request and serves all later ones.
  void requestLocked(std::pair<int, int> size) {
    if (results_.count(size) || pendingOrRunning(size)) return;
    pending_.push_back(size);
    if (!thread_.joinable()) {
      thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "encoder-probe");
        run();
      });
    }
    wake_.notify_all();
  }

  bool pendingOrRunning(std::pair<int, int> size) const {
    if (running_ && *running_ == size) return true;
    for (const auto& p : pending_)
      if (p == size) return true;
    return false;
  }

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      // Stopping is checked before the queue, so sizes still pending at exit are never probed.
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      if (stopping_) return;
      running_ = pending_.front();
      pending_.pop_front();
      const auto size = *running_;
      // The lock is released while encoders are opened, which can be slow, so other sizes can be
      // requested and answered meanwhile; running_ keeps this size from being queued again.
      lock.unlock();
      std::string found;
      for (const auto& name : hardwareHEVCEncoderNames()) {
        if (hardwareEncoderOpens(name, size.first, size.second)) {
          found = name;
          break;
        }
      }
      lock.lock();
      results_[size] = found;
      running_.reset();
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // the probe thread: a request or the stop
  std::condition_variable done_;  // waiting callers: a size was answered
  std::deque<std::pair<int, int>> pending_;                // guarded by mutex_
  std::optional<std::pair<int, int>> running_;             // guarded by mutex_
  std::map<std::pair<int, int>, std::string> results_;     // guarded by mutex_
  bool stopping_ = false;                                  // guarded by mutex_
  std::thread thread_;
};

}  // namespace

void probeInBackground(int width, int height) {
  // Sizes below 1 are dropped, matching hevcEncoder, which answers them empty without probing.
  if (width >= 1 && height >= 1) Prober::shared().request({width, height});
}

std::string hevcEncoder(int width, int height) {
  if (width < 1 || height < 1) return {};
  return Prober::shared().answer({width, height});
}

// Counts answered sizes, including those where no encoder opened.
int probesRun() { return Prober::shared().probesRun(); }

}  // namespace EncoderCapability

}  // namespace lumavex
