#include "RecordingSession.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <utility>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "Device.h"
#include "Invariant.h"
#include "Paths.h"
#include "RecordingName.h"
#include "RecordingSettings.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"
#include "air.h"

namespace lumavex {

namespace {

constexpr const char* kComponent = "ScreenRecorder";


}  // namespace

RecordingSession::RecordingSession(const SessionSettings& settings, RecordingSessionDelegate& delegate)
    : settings_(settings), delegate_(delegate) {}

RecordingSession::~RecordingSession() {
  isRecording_.store(false);
  std::thread loopThread;
  {
    std::lock_guard lock(mutex_);
    loopThread = std::move(loopThread_);
  }
  if (loopThread.joinable()) loopThread.join();
  ::air* receiver = takeReceiver();
  air_destroy(&receiver);
  std::shared_ptr<AudioRecorder> microphone;
  {
    std::lock_guard lock(mutex_);
    microphone = std::move(microphone_);
  }
  // The recorder joins its capture thread, whose finish call takes mutex_.
  microphone.reset();
}

RecordingSession::State RecordingSession::state() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// ---- Arming ---------------------------------------------------------------------------------

void RecordingSession::setLock(std::unique_ptr<RecordingLock> lock) {
  std::lock_guard guard(mutex_);
  lock_ = std::move(lock);
}

std::unique_ptr<RecordingLock> RecordingSession::takeLock() {
  std::lock_guard guard(mutex_);
  return std::move(lock_);
}

void RecordingSession::writeNoteLocked() {
  if (!lock_) return;
  RecordingNote note;
  note.name = videoName_;
  note.microphoneRecording = microphoneRunning_ && !(microphoneDone_ && !microphoneOk_);
  note.width = settings_.width;
  note.height = settings_.height;
  note.videoOrientation = settings_.videoOrientation;
  note.audioSwitch = settings_.audioSwitch;
  if (!lock_->writeNote(note))
    std::fprintf(stderr, "%s: cannot note the recording in %s; it could not be recovered after a crash\n",
                 kComponent, RecordingLock::path().c_str());
}

void RecordingSession::setMicrophone(std::shared_ptr<AudioRecorder> recorder, const std::string& audioOutPath) {
  if (recorder) recorder->setDelegate(this);
  std::lock_guard lock(mutex_);
  microphone_ = std::move(recorder);
  audioOutPath_ = audioOutPath;
}

void RecordingSession::startReceiver() {
  // FFmpeg registers its formats and codecs by itself; the network layer once per process,
  // and errors only in the log (level 16).
  static std::once_flag mediaOnce;
  std::call_once(mediaOnce, [] { avformat_network_init(); });
  av_log_set_level(AV_LOG_ERROR);

  ::air* receiver = air_create(kScreenRecorderDeviceIdentifier, kScreenRecorderServiceName, static_cast<int32_t>(settings_.display.width),
                               static_cast<int32_t>(settings_.display.height), static_cast<int32_t>(settings_.fps));
  checkInvariant(receiver != nullptr, "_air != NULL");
  {
    std::unique_lock lock(mutex_);
    if (state_ != State::armed) {
      // Wound down while the receiver started: it is not kept.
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
}

bool RecordingSession::isMirroring() {
  std::lock_guard lock(airMutex_);
  return air_ && air_running(air_) == 1 && air_mirroring(air_) == 1;
}

uint16_t RecordingSession::receiverControlPort() {
  std::lock_guard lock(airMutex_);
  return air_ ? air_control_port(air_) : 0;
}

::air* RecordingSession::takeReceiver() {
  std::lock_guard lock(airMutex_);
  return std::exchange(air_, nullptr);
}

// ---- Writer set-up and the loop thread -----------------------------------------------------

bool RecordingSession::claimRecording() {
  std::lock_guard lock(mutex_);
  if (state_ != State::armed) return false;
  state_ = State::recording;
  return true;
}

void RecordingSession::setUpWriter() {
  isRecording_.store(true);
  std::shared_ptr<AudioRecorder> microphone;
  {
    std::lock_guard lock(mutex_);
    microphone = microphone_;
  }
  if (microphone) microphone->prepareToRecord();

  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  const std::optional<std::string> videoName = defaults.stringForKey(kRecordingNameKey);
  defaults.synchronize();
  checkInvariant(videoName.has_value(), "_videoName != nil");
  // A name that would leave the documents folder has no path there.
  const std::optional<std::string> videoOutPath =
      isSafeRecordingName(*videoName) ? std::optional(documentsDirectory() + "/" + *videoName + "-1.mov")
                                      : std::nullopt;
  checkInvariant(videoOutPath.has_value(), "_videoOutPath != nil");

  {
    // Known before the writer creates the file, so nothing that asks which files are in use
    // (the library's Delete All) finds the intermediate movie without its owner.
    std::lock_guard lock(mutex_);
    videoName_ = *videoName;
    videoOutPath_ = *videoOutPath;
  }
  std::string writerError;
  std::shared_ptr<MovieWriter> writer = MovieWriter::create(*videoOutPath, MovieFileType::quickTimeMovie, &writerError);

  // The HEVC question is asked afresh for the compression properties and for the codec.
  VideoOutputSettings videoSettings = lumavex::videoOutputSettings(settings_.width, settings_.height, settings_.fps,
                                                          Device::currentDevice().supportsHEVCEncoding());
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
  const int32_t timeScale = timeScaleForFrameRate(settings_.fps);
  input->setMediaTimeScale(timeScale);
  writer->setMovieTimeScale(timeScale);
  input->setExpectsMediaDataInRealTime(true);
  checkInvariant(input->mediaTimeScale() == writer->movieTimeScale(),
                 "_writerInput.mediaTimeScale == _videoWriter.movieTimeScale");

  {
    std::lock_guard lock(mutex_);
    videoSettings_ = videoSettings;
  }
  // An H.264 movie may take the mirrored stream as it arrives; its writer then starts once the
  // stream's configuration is known, on the loop thread. Any other movie starts here.
  const bool passThroughAllowed = videoSettings.codec == VideoCodecType::h264;
  if (!passThroughAllowed) {
    // A writer that cannot start would take no picture: the session ends here, with its reason.
    if (!writer->startWriting()) failInvariant("the movie cannot be written: " + writer->error());
    writer->startSessionAtSourceTime(kMediaTimeZero);
  }

  ::air* receiver = nullptr;
  {
    std::lock_guard airLock(airMutex_);
    receiver = air_;
  }
  auto frameLoop = std::make_shared<MirroredStreamLoop>(receiver, writer, input, std::move(adaptor), passThroughAllowed);
  bool microphoneRunning = microphone && microphone->record();
  std::lock_guard lock(mutex_);
  frameLoop_ = std::move(frameLoop);
  writer_ = std::move(writer);
  input_ = std::move(input);
  microphoneRunning_ = microphoneRunning;
  recordStart_ = Clock::now();
  // From here on the recording survives the process: a later start finds it in the note.
  writeNoteLocked();
}

void RecordingSession::startFrameLoop() {
  // Started under the lock, which the thread's first step takes: the thread is in loopThread_
  // before it does anything.
  std::lock_guard lock(mutex_);
  loopStarted_ = true;
  loopThread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "frame-loop");
    runRecording();
  });
}

void RecordingSession::runRecording() {
  std::shared_ptr<MirroredStreamLoop> frameLoop;
  {
    std::lock_guard lock(mutex_);
    frameLoop = frameLoop_;
  }
  const std::optional<std::string> failure = frameLoop->run(isRecording_, [this] { return isMirroring(); });
  // The recording made so far is finished and exported like any other.
  if (failure) delegate_.recordingSessionDidFail(*this, *failure);
  finishRecording();
}

// ---- The end: the microphone and the video together ----------------------------------------

void RecordingSession::requestStop() {
  isRecording_.store(false);
  std::shared_ptr<AudioRecorder> microphone;
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::recording && !recordStop_) recordStop_ = Clock::now();
    microphone = microphone_;
  }
  if (microphone) microphone->stop();
}

// ---- Pausing -------------------------------------------------------------------------------

// Under mutex_ throughout, so that pauses and resumes from several threads reach the writer and
// the microphone in the order they were made. Neither calls back into the session.
bool RecordingSession::pause() {
  std::lock_guard lock(mutex_);
  if (state_ != State::recording || !writer_ || recordStop_ || pausedSince_) return false;
  pausedSince_ = Clock::now();
  writer_->pause();
  if (microphone_) microphone_->pause();
  return true;
}

bool RecordingSession::resume() {
  std::lock_guard lock(mutex_);
  if (!pausedSince_ || recordStop_ || state_ != State::recording) return false;
  pausedBefore_ += Clock::now() - *pausedSince_;
  pausedSince_.reset();
  if (microphone_) microphone_->resume();
  writer_->resume();
  return true;
}

bool RecordingSession::isPaused() const {
  std::lock_guard lock(mutex_);
  return pausedSince_.has_value() && state_ == State::recording;
}

void RecordingSession::stopMicrophone() {
  requestStop();
  // A microphone that ran calls back once its file is complete; one that never started, or
  // could not be created, has nothing to wait for.
  std::unique_lock lock(mutex_);
  microphoneFinished_.wait(lock, [this] { return !microphoneRunning_ || microphoneDone_; });
}

void RecordingSession::finishRecording() {
  stopMicrophone();
  std::shared_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> input;
  {
    std::lock_guard lock(mutex_);
    state_ = State::finishing;
    writer = writer_;
    input = input_;
  }
  // The loop has ended, so no pull is under way: the receiver goes, and its connections close.
  ::air* receiver = takeReceiver();
  air_destroy(&receiver);
  input->markAsFinished();
  writer->finishWriting([this] { delegate_.recordingSessionDidFinishMovie(*this); });
}

void RecordingSession::audioRecorderDidFinishRecordingSuccessfully(AudioRecorder&, bool successfully) {
  bool early;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    microphoneDone_ = true;
    microphoneOk_ = successfully;
    early = !recordStop_.has_value();
    path = audioOutPath_;
    if (!successfully) writeNoteLocked();  // a recovery must not use the broken file
  }
  microphoneFinished_.notify_all();
  if (!successfully)
    delegate_.recordingSessionMicrophoneDidFail(
        *this, std::string("the microphone cannot be recorded: writing ") + path + " failed" +
                   (early ? "; the recording goes on without it" : ""));
}

// ---- Winding down ---------------------------------------------------------------------------

void RecordingSession::windDown() {
  std::shared_ptr<MovieWriter> writer;
  std::shared_ptr<AudioRecorder> microphone;
  {
    std::lock_guard lock(mutex_);
    // A session whose writer set-up failed is recording without a loop: it goes the same way.
    if (state_ != State::armed && !(state_ == State::recording && !loopStarted_)) return;
    state_ = State::ended;
    writer = std::move(writer_);
    input_.reset();
    microphone = std::move(microphone_);
  }
  isRecording_.store(false);
  if (writer) writer->cancelWriting();
  ::air* receiver = takeReceiver();
  air_destroy(&receiver);
  writer.reset();
  microphone.reset();
}

// ---- Queries --------------------------------------------------------------------------------

std::string RecordingSession::videoName() const {
  std::lock_guard lock(mutex_);
  return videoName_;
}

std::string RecordingSession::videoOutPath() const {
  std::lock_guard lock(mutex_);
  return videoOutPath_;
}

std::string RecordingSession::audioOutPath() const {
  std::lock_guard lock(mutex_);
  return audioOutPath_;
}

bool RecordingSession::movieWritten() const {
  std::lock_guard lock(mutex_);
  return writer_ && writer_->hasStartedWriting();
}

bool RecordingSession::microphoneRecorded() const {
  std::lock_guard lock(mutex_);
  return microphoneRunning_ && microphoneDone_ && microphoneOk_;
}

double RecordingSession::recordedSeconds() const {
  std::lock_guard lock(mutex_);
  if (!writer_ || state_ == State::armed || state_ == State::ended) return 0;
  const Clock::time_point end = recordStop_.value_or(Clock::now());
  Clock::duration paused = pausedBefore_;
  if (pausedSince_) paused += std::max(Clock::duration{}, end - *pausedSince_);
  return std::chrono::duration<double>(end - recordStart_ - paused).count();
}

RecordingStatistics RecordingSession::statistics() const {
  std::shared_ptr<MirroredStreamLoop> frameLoop;
  {
    std::lock_guard lock(mutex_);
    frameLoop = frameLoop_;
  }
  return frameLoop ? frameLoop->statistics() : RecordingStatistics{};
}

std::optional<VideoOutputSettings> RecordingSession::videoOutputSettings() const {
  std::lock_guard lock(mutex_);
  return videoSettings_;
}

}  // namespace lumavex
