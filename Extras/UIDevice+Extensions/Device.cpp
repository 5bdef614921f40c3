#include "Device.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <dlfcn.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

#include "IdleInhibitor.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

namespace lumavex {

namespace {

struct CodecContextFree {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct BufferUnref {
  void operator()(AVBufferRef* buffer) const { av_buffer_unref(&buffer); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

// The last size read from the screen on the GUI thread, for callers on other threads: Qt's
// screen objects belong to the GUI thread.
std::mutex screenMutex;
std::optional<DisplaySize> lastScreenSize;  // guarded by screenMutex

std::optional<DisplaySize> primaryScreenSize() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return std::nullopt;
  if (QThread::currentThread() != app->thread()) {
    std::lock_guard lock(screenMutex);
    return lastScreenSize;
  }
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return std::nullopt;
  const QSize points = screen->size();
  const double ratio = screen->devicePixelRatio();
  DisplaySize size{std::round(points.width() * ratio), std::round(points.height() * ratio)};
  if (size.width <= 0 || size.height <= 0) return std::nullopt;
  std::lock_guard lock(screenMutex);
  lastScreenSize = size;
  return size;
}

// The device type a hardware encoder needs, and whether it takes frames in device memory.
struct HardwareNeeds {
  AVHWDeviceType device = AV_HWDEVICE_TYPE_NONE;
  AVPixelFormat hardwareFormat = AV_PIX_FMT_NONE;
  bool framesContext = false;
};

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

bool anyDeviceNode(const char* folder, std::string_view prefix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (entry.path().filename().string().starts_with(prefix)) return true;
  }
  return false;
}

// Whether the machine has what an encoder's device needs at all. Opening an encoder whose
// device is missing only fails, after FFmpeg has printed several lines about it, on every
// recording; without the device there is nothing to ask.
bool deviceMayExistFor(const std::string& name) {
  if (name == "hevc_nvenc") {
    void* cuda = dlopen("libcuda.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (cuda) dlclose(cuda);
    return cuda != nullptr;
  }
  if (name == "hevc_v4l2m2m") return anyDeviceNode("/dev", "video");
  return anyDeviceNode("/dev/dri", "renderD");  // VAAPI, QSV and AMF drive a render node
}

}  // namespace

std::optional<DisplaySize> parseDisplaySize(std::string_view text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  auto number = [](std::string_view part) -> std::optional<int> {
    int value = 0;
    if (part.empty()) return std::nullopt;
    const auto result = std::from_chars(part.data(), part.data() + part.size(), value);
    if (result.ec != std::errc() || result.ptr != part.data() + part.size()) return std::nullopt;
    if (value < 1 || value > 16384) return std::nullopt;
    return value;
  };
  const auto width = number(text.substr(0, x));
  const auto height = number(text.substr(x + 1));
  if (!width || !height) return std::nullopt;
  return DisplaySize{static_cast<double>(*width), static_cast<double>(*height)};
}

Device& Device::currentDevice() {
  static Device device;
  return device;
}

DisplaySize Device::screenResolution() {
  if (auto size = primaryScreenSize()) return *size;
  if (const char* configured = std::getenv("LUMAVEX_DISPLAY_SIZE"); configured && *configured) {
    if (auto size = parseDisplaySize(configured)) return *size;
    std::fprintf(stderr, "device: LUMAVEX_DISPLAY_SIZE \"%s\" is not WxH; using %gx%g\n", configured,
                 kDefaultDisplaySize.width, kDefaultDisplaySize.height);
  }
  return kDefaultDisplaySize;
}

int32_t Device::setVideoPowerSavingsModeEnabled(bool enabled) {
  return IdleInhibitor::shared().setInhibited("video-power-savings", !enabled, "Mirroring the screen");
}

const std::vector<std::string>& hardwareHEVCEncoderNames() {
  static const std::vector<std::string> names = {"hevc_vaapi", "hevc_nvenc", "hevc_qsv", "hevc_amf",
                                                 "hevc_v4l2m2m"};
  return names;
}

bool hardwareEncoderOpens(const std::string& name, int width, int height) {
  if (width < 1 || height < 1) return false;
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec || codec->id != AV_CODEC_ID_HEVC) return false;
  // Software never counts: a hardware encoder says so or names the device it drives.
  if (!(codec->capabilities & AV_CODEC_CAP_HARDWARE) && !avcodec_get_hw_config(codec, 0)) return false;
  if (!deviceMayExistFor(name)) return false;

  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return false;
  context->width = width;
  context->height = height;
  context->time_base = AVRational{1, 30};
  context->framerate = AVRational{30, 1};

  const HardwareNeeds needs = needsOf(codec);
  BufferPtr device;
  BufferPtr frames;
  if (needs.device != AV_HWDEVICE_TYPE_NONE) {
    AVBufferRef* created = nullptr;
    if (av_hwdevice_ctx_create(&created, needs.device, nullptr, nullptr, 0) < 0) return false;
    device.reset(created);
  }
  if (needs.framesContext && device) {
    frames.reset(av_hwframe_ctx_alloc(device.get()));
    if (!frames) return false;
    auto* framesContext = reinterpret_cast<AVHWFramesContext*>(frames->data);
    framesContext->format = needs.hardwareFormat;
    framesContext->sw_format = AV_PIX_FMT_NV12;
    framesContext->width = width;
    framesContext->height = height;
    framesContext->initial_pool_size = 4;
    if (av_hwframe_ctx_init(frames.get()) < 0) return false;
    context->hw_frames_ctx = av_buffer_ref(frames.get());
    context->pix_fmt = needs.hardwareFormat;
  } else {
    if (device) context->hw_device_ctx = av_buffer_ref(device.get());
    context->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : AV_PIX_FMT_NV12;
  }
  return avcodec_open2(context.get(), codec, nullptr) == 0;
}

bool Device::supportsHEVCEncoding() {
  const DisplaySize size = screenResolution();
  // Truncated to whole pixels, as the encoder takes them.
  const int width = static_cast<int>(size.width);
  const int height = static_cast<int>(size.height);
  for (const auto& name : hardwareHEVCEncoderNames()) {
    if (hardwareEncoderOpens(name, width, height)) return true;
  }
  return false;
}

}  // namespace lumavex
