#include "ScreenRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "Analytics.h"
#include "ApplicationServices.h"
#include "Asset.h"
#include "AudioSession.h"
#include "ClassRegistry.h"
#include "Device.h"
#include "Dispatch.h"
#include "ExportSession.h"
#include "FileManager.h"
#include "Invariant.h"
#include "MovieWriter.h"
#include "MutableComposition.h"
#include "NotificationCenter.h"
#include "Paths.h"
#include "PixelBuffer.h"
#include "RecordingName.h"
#include "RecordingSettings.h"
#include "SettingsKeys.h"
#include "SystemSound.h"
#include "UserDefaults.h"
#include "air.h"
#include "pixel_buffer_conversion.h"

namespace lumavex {

namespace {

constexpr const char* kComponent = "ScreenRecorder";

void logLine(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kComponent, text.c_str()); }

// The receiver allocates a picture as one block: its first data pointer frees it, then the record.
void releaseFrame(AVFrame* frame) {
  if (!frame) return;
  av_freep(&frame->data[0]);
  av_frame_free(&frame);
}

void setBadgeAndIdleTimer(int64_t badge, bool idleTimerDisabled) {
  MainQueue::async([badge, idleTimerDisabled] {
    ApplicationServices::shared().setApplicationIconBadgeNumber(badge);
    ApplicationServices::shared().setIdleTimerDisabled(idleTimerDisabled);
  });
}

void post(const char* name, PropertyDictionary userInfo = {}) {
  NotificationCenter::defaultCenter().post(Notification{name, &ScreenRecorder::sharedRecorder(), std::move(userInfo)});
}

}  // namespace

ScreenRecorder& ScreenRecorder::sharedRecorder() {
  // Never destroyed: its threads may still be finishing an export when the process exits.
  static ScreenRecorder* const instance = new ScreenRecorder;
  return *instance;
}

// ---- Start -------------------------------------------------------------------------------

void ScreenRecorder::startRecordingScreen() {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::recording || state_ == State::finishing) {
      logLine("a recording is still under way; the new one is not started");
      return;
    }
  }
  // A session left armed (its screen closed without a stop) must not leave a second receiver
  // and observer behind.
  abandonRecordingScreen();

  try {
    setupAudio();
    isRecording_.store(false);

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    const PropertyValue resolution = defaults.objectForKey(kResolutionKey);
    const DisplaySize display = Device::currentDevice().screenResolution();
    const CaptureSize capture = captureSizeForResolution(display.width, display.height, resolution);
    const double fps = defaults.doubleForKey(kFpsValueKey);
    uint64_t generation = 0;
    {
      std::lock_guard lock(mutex_);
      width_ = capture.width;
      height_ = capture.height;
      fps_ = fps;
      state_ = State::armed;
      generation = ++generation_;
      statistics_ = {};
      lastFailure_.clear();
    }
    checkInvariant(capture.height > 0, "_height > 0");
    checkInvariant(capture.width > 0, "_width > 0");
    checkInvariant(fps > 0, "_fps > 0");

    DispatchQueue::globalQueue().async([this, display, fps, generation] {
      startReceiver(display.width, display.height, fps, generation);
    });

    Analytics::shared().logEvent("Started Recording", {{"Screen Width", formatAttributeNumber(capture.width)},
                                                       {"Screen Height", formatAttributeNumber(capture.height)}});
    NotificationCenter::defaultCenter().addObserver(this, kAudioSessionRouteChangeNotification, nullptr,
                                                    [this](const Notification&) { recordingStateChanged(); });
  } catch (const InvariantFailure& failure) {
    endSessionWithFailure(failure.description());
  }
}

void ScreenRecorder::startReceiver(double displayWidth, double displayHeight, double fps, uint64_t generation) {
  try {
    {
      // The route-discovery helper browses for receivers while it lives; the engine relies on
      // nothing it finds, so a platform without it records all the same.
      if (expectInvariant(ClassRegistry::hasClass(kRouteDiscoveryControllerClassName), "MPAVRoutingController",
                          kComponent)) {
        std::unique_ptr<DynamicObject> routingController =
            ClassRegistry::createInstance(kRouteDiscoveryControllerClassName);
        if (expectInvariant(routingController != nullptr, "routingController", kComponent)) {
          routingController->setValueForKey("delegate", static_cast<RouteDiscoveryDelegate*>(this));
          routingController->setValueForKey("discoveryMode", 2);
        }
      }
    }

    // FFmpeg registers its formats and codecs by itself; the network layer once per process,
    // and errors only in the log (level 16).
    static std::once_flag mediaOnce;
    std::call_once(mediaOnce, [] { avformat_network_init(); });
    av_log_set_level(AV_LOG_ERROR);

    ::air* receiver = air_create(kScreenRecorderDeviceIdentifier, kScreenRecorderServiceName,
                                 static_cast<int32_t>(displayWidth), static_cast<int32_t>(displayHeight),
                                 static_cast<int32_t>(fps));
    checkInvariant(receiver != nullptr, "_air != NULL");
    {
      std::unique_lock lock(mutex_);
      if (generation != generation_ || state_ != State::armed) {
        // The session was abandoned or failed while the receiver started: it is not kept.
        lock.unlock();
        air_destroy(&receiver);
        return;
      }
      std::lock_guard airLock(airMutex_);
      air_ = receiver;
    }

    // Keeping the display awake is a comfort: a refusal does not stop the recording.
    const int32_t error = Device::currentDevice().setVideoPowerSavingsModeEnabled(false);
    expectInvariant(error == 0, "error == 0", kComponent);
  } catch (const InvariantFailure& failure) {
    endSessionWithFailure(failure.description());
  }
}

// ---- Route change, writer set-up and the frame loop ----------------------------------------

void ScreenRecorder::recordingStateChanged() {
  const bool mirroring = isMirroring();
  if (mirroring && !isRecording_.load()) {
    // Only an armed session begins recording: a route change while finishing is a stop.
    if (!claimRecording()) {
      stopRecordingScreen();
      return;
    }
    try {
      setUpWriter();
    } catch (const InvariantFailure& failure) {
      endSessionWithFailure(failure.description());
      return;
    }
    runFrameLoop();
  } else {
    stopRecordingScreen();
  }
}

bool ScreenRecorder::claimRecording() {
  std::lock_guard lock(mutex_);
  if (state_ != State::armed) return false;
  state_ = State::recording;
  statistics_ = {};
  return true;
}

void ScreenRecorder::setUpWriter() {
  isRecording_.store(true);
  std::shared_ptr<AudioRecorder> recorder;
  {
    std::lock_guard lock(recorderMutex_);
    recorder = audioRecorder_;
  }
  if (recorder) recorder->prepareToRecord();

  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  const std::optional<std::string> videoName = defaults.stringForKey(kRecordingNameKey);
  defaults.synchronize();
  checkInvariant(videoName.has_value(), "_videoName != nil");
  // A name that would leave the documents folder has no path there.
  const std::optional<std::string> videoOutPath =
      isSafeRecordingName(*videoName) ? std::optional(documentsDirectory() + "/" + *videoName + "-1.mov")
                                      : std::nullopt;
  checkInvariant(videoOutPath.has_value(), "_videoOutPath != nil");

  double width, height, fps;
  {
    std::lock_guard lock(mutex_);
    width = width_;
    height = height_;
    fps = fps_;
    // Known before the writer creates the file, so nothing that asks which files are in use
    // (the library's Delete All) finds the intermediate movie without its owner.
    videoName_ = videoName;
    videoOutPath_ = videoOutPath;
  }

  std::string writerError;
  std::shared_ptr<MovieWriter> writer = MovieWriter::create(*videoOutPath, MovieFileType::quickTimeMovie, &writerError);

  // The HEVC question is asked afresh for the compression properties and for the codec.
  VideoOutputSettings videoSettings = videoOutputSettings(width, height, fps, Device::currentDevice().supportsHEVCEncoding());
  videoSettings.codec = Device::currentDevice().supportsHEVCEncoding() ? VideoCodecType::hevc : VideoCodecType::h264;

  checkInvariant(writer && writer->canApplyOutputSettings(videoSettings, MediaType::video),
                 "[_videoWriter canApplyOutputSettings:videoSettings forMediaType:AVMediaTypeVideo]");
  std::shared_ptr<MovieWriterInput> input = MovieWriterInput::create(MediaType::video, videoSettings);
  checkInvariant(input != nullptr, "_writerInput");
  checkInvariant(writer->canAddInput(*input), "[_videoWriter canAddInput:_writerInput]");
  std::unique_ptr<PixelBufferAdaptor> adaptor = PixelBufferAdaptor::create(input);
  checkInvariant(adaptor != nullptr, "adaptor != nil");
  checkInvariant(input.get() == adaptor->writerInput(), "_writerInput == adaptor.assetWriterInput");

  writer->addInput(input);
  const int32_t timeScale = timeScaleForFrameRate(fps);
  input->setMediaTimeScale(timeScale);
  writer->setMovieTimeScale(timeScale);
  input->setExpectsMediaDataInRealTime(true);
  checkInvariant(input->mediaTimeScale() == writer->movieTimeScale(),
                 "_writerInput.mediaTimeScale == _videoWriter.movieTimeScale");

  writer->startWriting();
  writer->startSessionAtSourceTime(kMediaTimeZero);

  {
    std::lock_guard lock(mutex_);
    videoWriter_ = writer;
    writerInput_ = input;
    lastVideoSettings_ = videoSettings;
    // From here the microphone's finish callback waits for the loop to end.
    loopRunning_ = true;
  }
  adaptor_ = std::move(adaptor);

  if (recorder) recorder->record();
  setBadgeAndIdleTimer(1, true);
  if (defaults.boolForKey(kSystemSoundSwitchKey)) SystemSound::shared().play(kSystemSoundBeginVideoRecording);
  post(kScreenRecorderDidStartRecordingNotification);
}

void ScreenRecorder::runFrameLoop() {
  ::air* receiver = nullptr;
  std::shared_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> input;
  {
    std::lock_guard lock(mutex_);
    writer = videoWriter_;
    input = writerInput_;
    std::lock_guard airLock(airMutex_);
    receiver = air_;
  }
  const int32_t timeScale = input ? input->mediaTimeScale() : 0;

  std::mutex loopLock;  // around the conversion and the append, as the session's one lock
  uint64_t counter = 0;
  AVFrame* last = nullptr;
  PixelBuffer* pixelBuffer = nullptr;
  bool lastIsUnappended = false;  // `last` is a new picture not yet in the movie
  std::optional<std::string> failure;

  // Converts and appends one picture at the next frame time. `paced`: only when the writer is
  // ready for more (in real time, when the next frame time has come); otherwise it is appended
  // as soon as the encoder takes it.
  auto append = [&](AVFrame* frame, bool paced) {
    if (!frame || frame->width < 1 || frame->height < 1) return;
    if (writer->status() != MovieWriterStatus::writing) return;
    // Readiness is asked before converting: a picture the writer would not take now is not
    // copied for nothing (in real time the writer declines most passes between pictures).
    if (paced && !input->isReadyForMoreMediaData()) return;
    int pbReturn;
    {
      std::lock_guard lock(loopLock);
      pbReturn = frame_to_pixel_buffer(frame, &pixelBuffer);
    }
    if (!expectInvariant(pbReturn == 0, "pbReturn == 0", kComponent)) {
      // One picture that cannot be converted is skipped; the next one may well convert.
      std::lock_guard lock(mutex_);
      ++statistics_.picturesSkipped;
      return;
    }
    checkInvariant(pixelBuffer != nullptr, "pixelBuffer != NULL");
    const MediaTime presentationTime =
        MediaTimeAdd(kMediaTimeZero, MediaTimeMake(static_cast<int64_t>(counter), timeScale));
    {
      std::lock_guard lock(loopLock);
      adaptor_->appendPixelBuffer(pixelBuffer, presentationTime);
    }
    pixelBuffer->release();
    pixelBuffer = nullptr;
    ++counter;
    std::lock_guard lock(mutex_);
    statistics_.framesAppended = counter;
    if (frame == last && lastIsUnappended) {
      ++statistics_.picturesAppended;
      lastIsUnappended = false;
    }
  };

  try {
    if (isMirroring() && receiver && writer && input) {
      for (;;) {
        if (!isRecording_.load()) break;
        AVFrame* cur = av_frame_alloc();
        const int rc = cur ? air_next_frame(receiver, cur) : -1;
        if (rc == 0) {
          // A picture that never reached the movie is about to be replaced (two arrived within
          // one frame interval, or a backlog is being pulled): it goes in now rather than being
          // lost. The real-time pacing only has to keep repeats from piling up; the frame times
          // it runs ahead by are taken back by the repeats it then declines.
          if (lastIsUnappended) append(last, false);
          if (cur->width > 0 && cur->height > 0) {
            std::lock_guard lock(mutex_);
            ++statistics_.picturesReceived;
            if (lastIsUnappended) ++statistics_.picturesSuperseded;
          }
          releaseFrame(last);
          last = cur;
          lastIsUnappended = cur->width > 0 && cur->height > 0;
        } else {
          releaseFrame(cur);
          cur = last;
        }
        append(cur, true);
        if (!isMirroring()) break;
      }
    }
  } catch (const InvariantFailure& broken) {
    failure = broken.description();
  }

  releaseFrame(last);
  if (pixelBuffer) pixelBuffer->release();
  finishLoop();
  // The recording made so far is finished and exported like any other.
  if (failure) endSessionWithFailure(*failure);
}

void ScreenRecorder::finishLoop() {
  adaptor_.reset();
  {
    std::lock_guard lock(mutex_);
    loopRunning_ = false;
  }
  loopEnded_.notify_all();
}

// ---- Stop and finish ----------------------------------------------------------------------

void ScreenRecorder::stopRecordingScreen() {
  setBadgeAndIdleTimer(0, false);
  isRecording_.store(false);
  std::lock_guard lock(recorderMutex_);
  if (audioRecorder_) audioRecorder_->stop();
}

void ScreenRecorder::audioRecorderDidFinishRecordingSuccessfully(AudioRecorder&, bool) {
  std::shared_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> input;
  {
    // The loop may be in the middle of a pull or an append: the receiver is freed and the input
    // marked finished only once it has ended.
    std::unique_lock lock(mutex_);
    loopEnded_.wait(lock, [this] { return !loopRunning_; });
    state_ = State::finishing;
    writer = videoWriter_;
    input = writerInput_;
  }
  ::air* receiver = nullptr;
  {
    std::lock_guard airLock(airMutex_);
    receiver = air_;
    air_ = nullptr;
  }
  air_destroy(&receiver);
  if (input) input->markAsFinished();
  auto completion = [this] {
    cleanupAndReset();
    if (UserDefaults::standardUserDefaults().boolForKey(kSystemSoundSwitchKey))
      SystemSound::shared().play(kSystemSoundEndVideoRecording);
    AudioSession::sharedInstance().setActive(false);
  };
  if (writer) {
    writer->finishWriting(completion);
  } else {
    completion();
  }
}

void ScreenRecorder::cleanupAndReset() {
  DispatchQueue::globalQueue().async([this] {
    if (!MainQueue::sync([this] { mergeAudio(); })) logLine("no main queue: the recording was not merged");

    // Destroyed outside the lock: the writer and the recorder join their threads.
    std::shared_ptr<AudioRecorder> recorder;
    std::shared_ptr<MovieWriter> writer;
    std::shared_ptr<MovieWriterInput> input;
    {
      std::lock_guard recorderLock(recorderMutex_);
      recorder = std::move(audioRecorder_);
    }
    {
      std::lock_guard lock(mutex_);
      fps_ = 0;
      writer = std::move(videoWriter_);
      input = std::move(writerInput_);
      videoName_.reset();
      videoOutPath_.reset();
      audioOutPath_.reset();
    }
    recorder.reset();
    input.reset();
    writer.reset();

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kRecordingNameKey);
    defaults.synchronize();
    NotificationCenter::defaultCenter().removeObserver(this, kAudioSessionRouteChangeNotification);
    {
      std::lock_guard lock(mutex_);
      state_ = State::idle;
    }
    postIdle();
  });
}

// ---- Microphone, merge and export ---------------------------------------------------------

void ScreenRecorder::setupAudio() {
  AudioSession& session = AudioSession::sharedInstance();
  std::string error;
  session.setCategory(AudioSessionCategory::PlayAndRecord, kAudioSessionMixWithOthers, &error);
  session.overrideOutputAudioPort(AudioSessionPortOverride::Speaker, &error);
  session.setActive(true, &error);

  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  const double channels = defaults.doubleForKey(kChannelsValueKey);
  const double rate = defaults.doubleForKey(kSampleRateValueKey);
  const AudioRecorderSettings settings = audioRecorderSettings(channels, rate);

  const std::string documents = documentsDirectory();
  const std::optional<std::string> audioOutPath =
      documents.empty() ? std::nullopt : std::optional(documents + "/audio.wav");
  if (!audioOutPath) failInvariant("Audio out path cannot be nil!");

  std::string recorderError;
  std::shared_ptr<AudioRecorder> recorder = AudioRecorder::create(*audioOutPath, settings, &recorderError);
  if (recorder) {
    recorder->setDelegate(this);
  } else {
    // Such a recorder records nothing and never calls back; say why once.
    logLine("the microphone cannot be recorded: " + recorderError);
  }
  std::shared_ptr<AudioRecorder> previous;
  {
    std::lock_guard lock(recorderMutex_);
    previous = std::exchange(audioRecorder_, recorder);
    std::lock_guard stateLock(mutex_);
    audioOutPath_ = audioOutPath;
  }
}

void ScreenRecorder::mergeAudio() {
  double width, height;
  std::string videoOutPath, audioOutPath, videoName;
  {
    std::lock_guard lock(mutex_);
    width = width_;
    height = height_;
    width_ = 0;
    height_ = 0;
    videoOutPath = videoOutPath_.value_or("");
    audioOutPath = audioOutPath_.value_or("");
    videoName = videoName_.value_or("");
  }
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  const double angle = mergeRotationDegrees(defaults.doubleForKey(kVideoOrientationKey), width, height);

  const std::shared_ptr<Asset> video = Asset::assetWithURL(videoOutPath);
  const std::shared_ptr<Asset> audio = Asset::assetWithURL(audioOutPath);
  const std::shared_ptr<MutableComposition> composition = MutableComposition::composition();

  if (defaults.boolForKey(kAudioSwitchKey)) {
    MutableCompositionTrack* audioTrack = composition->addMutableTrackWithMediaType(MediaType::audio, 0);
    const std::vector<AssetTrack> sources = audio->tracksWithMediaType(MediaType::audio);
    if (audioTrack && !sources.empty())
      audioTrack->insertTimeRange(MediaTimeRangeMake(kMediaTimeZero, audio->duration()), sources.front(), kMediaTimeZero);
  }
  MutableCompositionTrack* videoTrack = composition->addMutableTrackWithMediaType(MediaType::video, 0);
  const std::vector<AssetTrack> videoSources = video->tracksWithMediaType(MediaType::video);
  if (videoTrack && !videoSources.empty())
    videoTrack->insertTimeRange(MediaTimeRangeMake(kMediaTimeZero, video->duration()), videoSources.front(),
                                kMediaTimeZero);
  if (videoTrack) {
    // An empty or missing microphone file would scale the video to nothing: the composition
    // refuses that, and the video keeps its own length.
    videoTrack->scaleTimeRange(MediaTimeRangeMake(kMediaTimeZero, video->duration()), audio->duration());
    videoTrack->setPreferredTransform(AffineTransform::makeRotation(angle / 180.0 * M_PI));
  }

  const std::string outputPath = documentsDirectory() + "/" + videoName + ".mov";
  if (FileManager::fileExistsAtPath(outputPath)) FileManager::removeItemAtPath(outputPath);

  const char* preset =
      Device::currentDevice().supportsHEVCEncoding() ? kExportPresetHEVCHighestQuality : kExportPresetHighestQuality;
  std::shared_ptr<ExportSession> session = ExportSession::exportSessionWithAsset(composition, preset);
  if (!session) {
    logLine(std::string("no export session for the preset ") + preset);
    return;
  }
  session->setOutputURL(outputPath);
  session->setOutputFileType(MovieFileType::quickTimeMovie);
  session->setShouldOptimizeForNetworkUse(false);
  {
    std::lock_guard lock(mutex_);
    exports_.push_back({session, {videoName, {videoOutPath, audioOutPath}, 0.0f}});
  }
  // The intermediate movie's path travels with the export: the reset clears the session values
  // long before the export completes.
  ExportSession* raw = session.get();
  const double microphoneSeconds = MediaTimeGetSeconds(audio->duration());
  session->exportAsynchronouslyWithCompletionHandler([this, raw, videoOutPath, outputPath, microphoneSeconds] {
    MainQueue::async([this, raw, videoOutPath, outputPath, microphoneSeconds] {
      handleExportResult(raw, videoOutPath, outputPath, microphoneSeconds);
    });
  });
}

void ScreenRecorder::handleExportResult(ExportSession* session, const std::string& intermediatePath,
                                        const std::string& finalPath, double microphoneSeconds) {
  char progress[64];
  std::snprintf(progress, sizeof progress, "Progress: %f", static_cast<double>(session->progress()));
  logLine(progress);
  const ExportSessionStatus status = session->status();
  switch (status) {
    case ExportSessionStatus::unknown: logLine("Unknown Status"); break;
    case ExportSessionStatus::waiting: logLine("Waiting"); break;
    case ExportSessionStatus::exporting: logLine("Exporting"); break;
    case ExportSessionStatus::completed:
      removeTemporaryFiles(intermediatePath);
      logLine("Completed");
      break;
    case ExportSessionStatus::failed:
      logLine("Failed");
      logLine("Error: " + session->error());
      break;
    case ExportSessionStatus::cancelled: logLine("Cancelled"); break;
  }
  const std::string error = session->error();
  std::shared_ptr<ExportSession> finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = exports_.begin(); it != exports_.end(); ++it) {
      if (it->session.get() == session) {
        finished = std::move(it->session);
        exports_.erase(it);
        break;
      }
    }
  }
  post(kScreenRecorderExportDidFinishNotification,
       {{"path", finalPath},
        {"status", static_cast<int64_t>(status)},
        {"error", error},
        {"microphoneDuration", microphoneSeconds},
        {"intermediatePath", intermediatePath}});
  finished.reset();  // joins the export's finished thread
}

void ScreenRecorder::removeTemporaryFiles(const std::string& intermediateMoviePath) {
  const std::string documents = documentsDirectory();
  const std::optional<std::vector<std::string>> entries = FileManager::contentsOfDirectoryAtPath(documents);
  if (!entries) return;
  for (const std::string& name : *entries) {
    const std::string path = documents + "/" + name;
    const bool isWav = name.size() > 4 && name.compare(name.size() - 4, 4, ".wav") == 0;
    if (path == intermediateMoviePath || isWav) FileManager::removeItemAtPath(path);
  }
}

// ---- Failures and winding down -------------------------------------------------------------

void ScreenRecorder::endSessionWithFailure(const std::string& description) {
  logLine(description);
  State state;
  {
    std::lock_guard lock(mutex_);
    lastFailure_ = description;
    state = state_;
  }
  post(kScreenRecorderSessionDidFailNotification, {{"description", description}});
  bool recording;
  {
    std::lock_guard lock(mutex_);
    // Recording means the microphone runs and the loop started: finish what was recorded.
    recording = state_ == State::recording && loopRunning_;
  }
  if (recording || state == State::finishing) {
    stopRecordingScreen();
  } else {
    windDown();
  }
}

void ScreenRecorder::abandonRecordingScreen() {
  {
    std::lock_guard lock(mutex_);
    if (state_ != State::armed) return;
  }
  windDown();
}

void ScreenRecorder::windDown() {
  isRecording_.store(false);
  std::shared_ptr<AudioRecorder> recorder;
  {
    std::lock_guard recorderLock(recorderMutex_);
    recorder = std::move(audioRecorder_);
  }
  ::air* receiver = nullptr;
  std::shared_ptr<MovieWriter> writer;
  {
    std::lock_guard lock(mutex_);
    ++generation_;  // a receiver still being started is dropped when it arrives
    state_ = State::idle;
    fps_ = width_ = height_ = 0;
    writer = std::move(videoWriter_);
    writerInput_.reset();
    videoName_.reset();
    videoOutPath_.reset();
    audioOutPath_.reset();
    std::lock_guard airLock(airMutex_);
    receiver = std::exchange(air_, nullptr);
  }
  if (writer) writer->cancelWriting();
  writer.reset();
  recorder.reset();
  air_destroy(&receiver);
  NotificationCenter::defaultCenter().removeObserver(this, kAudioSessionRouteChangeNotification);
  AudioSession::sharedInstance().setActive(false);
  setBadgeAndIdleTimer(0, false);
  postIdle();
}

void ScreenRecorder::postIdle() { post(kScreenRecorderDidBecomeIdleNotification); }

// ---- Queries --------------------------------------------------------------------------------

bool ScreenRecorder::isMirroring() {
  std::lock_guard lock(airMutex_);
  return air_ && air_running(air_) == 1 && air_mirroring(air_) == 1;
}

void ScreenRecorder::routeDiscoveryDidChangeRoutes(const std::set<std::string>&) {
  // The engine relies on nothing the discovery finds.
}

ScreenRecorder::State ScreenRecorder::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

uint16_t ScreenRecorder::receiverControlPort() {
  std::lock_guard lock(airMutex_);
  return air_ ? air_control_port(air_) : 0;
}

ScreenRecorder::Statistics ScreenRecorder::statistics() const {
  std::lock_guard lock(mutex_);
  return statistics_;
}

std::string ScreenRecorder::lastFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

std::optional<VideoOutputSettings> ScreenRecorder::lastVideoOutputSettings() const {
  std::lock_guard lock(mutex_);
  return lastVideoSettings_;
}

std::vector<RecordingInProgress> ScreenRecorder::recordingsInProgress() const {
  std::vector<RecordingInProgress> recordings;
  std::lock_guard lock(mutex_);
  for (const RunningExport& running : exports_) {
    recordings.push_back(running.recording);
    recordings.back().exportProgress = running.session->progress();
  }
  // Between the start of its merge and the reset, the session is listed once, as a merge.
  const bool merging = std::any_of(recordings.begin(), recordings.end(), [this](const RecordingInProgress& r) {
    return videoName_ && r.name == *videoName_;
  });
  if (state_ != State::idle && (videoName_ || audioOutPath_) && !merging) {
    RecordingInProgress current{videoName_.value_or(""), {}, std::nullopt};
    if (videoOutPath_) current.paths.push_back(*videoOutPath_);
    if (audioOutPath_) current.paths.push_back(*audioOutPath_);
    recordings.push_back(std::move(current));
  }
  return recordings;
}

uint64_t ScreenRecorder::sessionGeneration() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

}  // namespace lumavex
