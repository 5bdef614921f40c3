#include "RecordingSession.h"

#include <pthread.h>

#include <algorithm>
#include <utility>

#include "AudioSession.h"
#include "Device.h"
#include "Dispatch.h"
#include "EngineLog.h"
#include "ExportSession.h"
#include "Invariant.h"
#include "Paths.h"
#include "RecordingName.h"
#include "RecordingSettings.h"
#include "SettingsKeys.h"
#include "UserDefaults.h"
#include "open_port.h"

namespace lumavex {

RecordingSession::RecordingSession(const SessionSettings& settings, RecordingSessionDelegate& delegate)
    : settings_(settings), delegate_(delegate) {}

RecordingSession::~RecordingSession() {
  if (thread_.joinable()) {
    // Only when the main queue went away with the session's result in it does the last
    // reference go on the session's own thread, which has nothing left to do by then.
    if (thread_.get_id() == std::this_thread::get_id())
      thread_.detach();
    else
      thread_.join();
  }
  release();
}

// ---- The steps, in order ------------------------------------------------------------------

void RecordingSession::start() {
  // The thread keeps its session alive until its result has been handed to the main queue.
  thread_ = std::thread([self = shared_from_this()] {
    pthread_setname_np(pthread_self(), "recording");
    self->run();
  });
}

void RecordingSession::run() {
  // 1-2. Arm, and wait for mirroring.
  try {
    delegate_.recordingSessionWillStartReceiver(*this);
    startReceiver();
    if (!waitForMirroring()) {
      release();  // abandoned: whoever abandoned the session joins this thread
      return;
    }
    // 3. Set up the writer; the sound recorders start.
    setUpWriter();
  } catch (const InvariantFailure& failure) {
    setState(State::ended);
    release();
    delegate_.recordingSessionDidFail(*this, failure.description());
    postResult({});
    return;
  }
  delegate_.recordingSessionDidStartRecording(*this);

  // 4. The frame loop: this is where pictures are written into the movie.
  std::shared_ptr<MirroredStreamLoop> frameLoop;
  {
    std::lock_guard lock(mutex_);
    frameLoop = frameLoop_;
  }
  const std::optional<std::string> failure =
      frameLoop->run([this] { return state() == State::recording; }, [this] { return isMirroring(); });
  // The recording made so far is finished and exported like any other.
  if (failure) delegate_.recordingSessionDidFail(*this, *failure);

  // 5. The end: the sound recorders and the video together.
  stopSoundRecorders();
  finishMovie();
  std::shared_ptr<MovieWriter> writer;
  {
    std::lock_guard lock(mutex_);
    writer = writer_;
  }
  const bool movieWritten = writer && writer->hasStartedWriting();
  if (!movieWritten) {
    // The session ended before its movie could begin (its failure is already posted): there is
    // nothing to merge and nothing to recover later.
    setState(State::ended);
    std::unique_ptr<RecordingLock> lock = takeLock();
    if (lock) lock->clearNote();
    engineLog("no intermediate movie was written: nothing to merge");
  } else {
    setState(State::merging);
  }
  delegate_.recordingSessionDidFinishMovie(*this, movieWritten);

  // 6-7. The merge and the export.
  RecordingResult result;
  if (movieWritten) result = mergeAndExport();
  setState(State::ended);
  // 8. The result.
  postResult(std::move(result));
}

// ---- 1-2. Arming and waiting for mirroring -------------------------------------------------

void RecordingSession::startReceiver() {
  // Other computers may mirror to this receiver only when the user allows it (read at arming).
  receiver_allow_lan(settings_.allowOtherComputers);
  ::air* receiver = air_create(kScreenRecorderDeviceIdentifier, kScreenRecorderServiceName,
                               static_cast<int32_t>(settings_.display.width),
                               static_cast<int32_t>(settings_.display.height), static_cast<int32_t>(settings_.fps),
                               &RecordingSession::receiverRouteChanged, this);
  checkInvariant(receiver != nullptr, "_air != NULL");
  {
    std::lock_guard airLock(airMutex_);
    air_ = receiver;
  }
  // Keeping the display awake is a comfort: a refusal does not stop the recording.
  const int32_t error = Device::currentDevice().setVideoPowerSavingsModeEnabled(false);
  expectInvariant(error == 0, "error == 0", kEngineComponent);
}

void RecordingSession::receiverRouteChanged(air_route_event event, void* context) {
  // On the receiver's control thread: the news is queued for the session's thread, and the
  // route change is posted for everyone else.
  auto* session = static_cast<RecordingSession*>(context);
  {
    std::lock_guard lock(session->mutex_);
    session->routeEvents_.push_back(event);
  }
  session->changed_.notify_all();
  if (event != AIR_ROUTE_CONNECTION_ENDED)
    AudioSession::sharedInstance().mirroringRouteChanged(event == AIR_ROUTE_MIRRORING_STARTED ? 1 : 0);
}

bool RecordingSession::waitForMirroring() {
  for (;;) {
    air_route_event event;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return state() != State::armed || !routeEvents_.empty(); });
      if (state() != State::armed) return false;
      event = routeEvents_.front();
      routeEvents_.pop_front();
    }
    if (event == AIR_ROUTE_MIRRORING_STARTED && isMirroring()) {
      std::lock_guard lock(mutex_);
      if (state() != State::armed) return false;
      state_.store(State::recording);
      routeEvents_.clear();
      return true;
    }
    if (event == AIR_ROUTE_CONNECTION_ENDED) {
      // The receiver takes one control connection for its life: a sender that went away before
      // mirroring began (or anything else that connected) must not leave the recording waiting
      // forever, so the next sender finds a fresh receiver.
      ::air* ended = nullptr;
      {
        std::lock_guard airLock(airMutex_);
        ended = std::exchange(air_, nullptr);
      }
      air_destroy(&ended);
      {
        std::lock_guard lock(mutex_);
        routeEvents_.clear();  // what the ended receiver said while going
      }
      engineLog("the control connection ended before mirroring began; waiting for the next sender");
      startReceiver();
    }
  }
}

// ---- 3. The writer set-up ------------------------------------------------------------------

void RecordingSession::setUpWriter() {
  std::shared_ptr<AudioRecorder> microphone, desktopSound;
  {
    std::lock_guard lock(mutex_);
    microphone = microphone_;
    desktopSound = desktopSound_;
  }
  if (microphone) microphone->prepareToRecord();
  if (desktopSound && !desktopSound->prepareToRecord()) desktopSoundFailed("its file cannot be created");

  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  const std::optional<std::string> videoName = defaults.stringForKey(kRecordingNameKey);
  defaults.synchronize();
  checkInvariant(videoName.has_value(), "_videoName != nil");
  // A name that would leave the documents folder has no path there.
  const std::optional<std::string> videoOutPath =
      isSafeRecordingName(*videoName)
          ? std::optional(recordingFiles(documentsDirectory(), *videoName).intermediateMovie)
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
    writer_ = writer;  // a writer that cannot start is cancelled by release()
  }
  // An H.264 movie may take the mirrored stream as it arrives; its writer then starts once the
  // stream's configuration is known, in the loop. Any other movie starts here.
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
  // The sound recorders start with the movie.
  const bool microphoneRunning = microphone && microphone->record();
  const bool desktopSoundRunning = desktopSound && desktopSound->record();
  std::lock_guard lock(mutex_);
  frameLoop_ = std::move(frameLoop);
  input_ = std::move(input);
  if (microphoneRunning && microphoneState_ == SoundFile::idle) microphoneState_ = SoundFile::recording;
  if (desktopSoundRunning && desktopSoundState_ == SoundFile::idle) desktopSoundState_ = SoundFile::recording;
  recordStart_ = Clock::now();
  // From here on the recording survives the process: a later start finds it in the note.
  writeNoteLocked();
}

// ---- 5. The end: the sound recorders and the video together --------------------------------

void RecordingSession::requestStop() {
  std::shared_ptr<AudioRecorder> microphone, desktopSound;
  {
    std::lock_guard lock(mutex_);
    if (state() != State::recording) return;
    state_.store(State::finishing);
    recordStop_ = Clock::now();
    microphone = microphone_;
    desktopSound = desktopSound_;
  }
  changed_.notify_all();
  if (microphone) microphone->stop();
  if (desktopSound) desktopSound->stop();
}

// ---- Pausing -------------------------------------------------------------------------------

// Under mutex_ throughout, so that pauses and resumes from several threads reach the writer and
// the sound recorders in the order they were made. Neither calls back into the session. Only a
// recording whose writer is set up (step 3 done, so frameLoop_ is set) and not yet asked to stop
// can pause.
bool RecordingSession::pause() {
  std::lock_guard lock(mutex_);
  if (state() != State::recording || !frameLoop_ || pausedSince_) return false;
  pausedSince_ = Clock::now();
  writer_->pause();
  if (microphone_) microphone_->pause();
  if (desktopSound_) desktopSound_->pause();
  return true;
}

bool RecordingSession::resume() {
  std::lock_guard lock(mutex_);
  if (!pausedSince_ || state() != State::recording) return false;
  pausedBefore_ += Clock::now() - *pausedSince_;
  pausedSince_.reset();
  if (microphone_) microphone_->resume();
  if (desktopSound_) desktopSound_->resume();
  writer_->resume();
  return true;
}

bool RecordingSession::isPaused() const {
  std::lock_guard lock(mutex_);
  return pausedSince_.has_value() && state() == State::recording;
}

void RecordingSession::stopSoundRecorders() {
  // The loop also ends with mirroring, without a stop: the recording ends here then.
  requestStop();
  // A recorder that ran calls back once its file is complete; one that never started, or could
  // not be created, has nothing to wait for. The merge takes both files, so both are waited for.
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] {
    return microphoneState_ != SoundFile::recording && desktopSoundState_ != SoundFile::recording;
  });
}

void RecordingSession::finishMovie() {
  std::shared_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> input;
  {
    std::lock_guard lock(mutex_);
    writer = writer_;
    input = input_;
  }
  // The loop has ended, so no pull is under way: the receiver goes, and its connections close.
  ::air* receiver = nullptr;
  {
    std::lock_guard airLock(airMutex_);
    receiver = std::exchange(air_, nullptr);
  }
  air_destroy(&receiver);
  if (!writer || !writer->hasStartedWriting()) return;
  if (input) input->markAsFinished();
  // The writer drains and closes the file on its own thread; this one waits for it.
  bool finished = false;
  writer->finishWriting([this, &finished] {
    std::lock_guard lock(mutex_);
    finished = true;
    changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&finished] { return finished; });
}

void RecordingSession::audioRecorderDidFinishRecordingSuccessfully(AudioRecorder& recorder, bool successfully) {
  bool desktop;
  bool early;
  std::string path;
  {
    std::lock_guard lock(mutex_);
    desktop = &recorder == desktopSound_.get();
    SoundFile& state = desktop ? desktopSoundState_ : microphoneState_;
    state = successfully ? SoundFile::recorded : SoundFile::broken;
    early = !recordStop_.has_value();
    path = desktop ? desktopSoundPath_ : audioOutPath_;
    if (!successfully) writeNoteLocked();  // a recovery must not use the broken file
  }
  changed_.notify_all();
  if (successfully) return;
  if (desktop)
    desktopSoundFailed("writing " + path + " failed");
  else
    delegate_.recordingSessionMicrophoneDidFail(
        *this, std::string("the microphone cannot be recorded: writing ") + path + " failed" +
                   (early ? "; the recording goes on without it" : ""));
}

bool RecordingSession::audioRecorderInputDidFail(AudioRecorder& recorder, const std::string& description,
                                                 double secondsCaptured) {
  {
    std::lock_guard lock(mutex_);
    // The microphone keeps its own line and records silence, as it always has.
    if (&recorder != desktopSound_.get()) return false;
    // Nothing of the desktop's sound was captured: its file holds nothing to mix or recover.
    if (secondsCaptured <= 0) desktopSoundCaptured_ = false;
    writeNoteLocked();
  }
  desktopSoundFailed(description);
  return true;
}

void RecordingSession::desktopSoundFailed(const std::string& description) {
  {
    std::lock_guard lock(mutex_);
    if (desktopSoundFailureTold_) return;
    desktopSoundFailureTold_ = true;
  }
  delegate_.recordingSessionDesktopSoundDidFail(*this, "the desktop's sound was not recorded: " + description);
}

// ---- 6-7. The merge and the export -----------------------------------------------------------

RecordingResult RecordingSession::mergeAndExport() {
  MergeInputs inputs;
  {
    std::lock_guard lock(mutex_);
    inputs.videoName = videoName_;
    inputs.videoOutPath = videoOutPath_;
    inputs.audioOutPath = audioOutPath_;
    inputs.microphoneRecorded = microphoneState_ == SoundFile::recorded;
    inputs.desktopSoundPath = desktopSoundPath_;
    inputs.desktopSoundRecorded = desktopSoundRecordedLocked();
  }
  inputs.videoOrientation = settings_.videoOrientation;
  inputs.audioSwitch = settings_.audioSwitch;
  inputs.recordedSeconds = recordedSeconds();
  std::optional<Merge> merge = lumavex::mergeAudio(inputs);
  RecordingResult result;
  result.intermediatePath = inputs.videoOutPath;
  if (!merge) return result;
  {
    std::lock_guard lock(mutex_);
    export_ = merge->exportSession;
  }
  merge->exportSession->exportSynchronously();
  result.exportSession = std::move(merge->exportSession);
  result.finalPath = merge->outputPath;
  result.microphoneSeconds = merge->microphoneSeconds;
  return result;
}

// ---- 8. The result, and winding down -----------------------------------------------------------

void RecordingSession::postResult(RecordingResult result) {
  // The thread's own reference to its session travels with the result: the session is let go
  // on the main thread, which joins this one.
  std::shared_ptr<RecordingSession> self = shared_from_this();
  if (!MainQueue::async([self, result = std::move(result)] { self->delegate_.recordingSessionDidEnd(self, result); }))
    engineLog("no main queue: the recording's result was not delivered");
}

bool RecordingSession::abandon() {
  {
    std::lock_guard lock(mutex_);
    if (state() != State::armed) return false;
    state_.store(State::ended);
  }
  changed_.notify_all();
  // From the session's own thread (a delegate call) the thread ends by itself instead.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  release();
  return true;
}

void RecordingSession::release() {
  std::shared_ptr<MovieWriter> writer;
  std::shared_ptr<AudioRecorder> microphone, desktopSound;
  std::unique_ptr<RecordingLock> lock;
  {
    std::lock_guard guard(mutex_);
    if (state() == State::ended) {
      // A writer that never finished is cancelled (its unfinished file removed).
      writer = std::move(writer_);
      input_.reset();
    }
    microphone = std::move(microphone_);
    desktopSound = std::move(desktopSound_);
    if (state() == State::ended && !export_) lock = std::move(lock_);
  }
  if (writer && writer->status() != MovieWriterStatus::completed && writer->status() != MovieWriterStatus::failed)
    writer->cancelWriting();
  ::air* receiver = nullptr;
  {
    std::lock_guard airLock(airMutex_);
    receiver = std::exchange(air_, nullptr);
  }
  air_destroy(&receiver);
  // The recorders join their capture threads, whose finish calls take mutex_.
  microphone.reset();
  desktopSound.reset();
}

void RecordingSession::setState(State state) {
  {
    std::lock_guard lock(mutex_);
    state_.store(state);
  }
  changed_.notify_all();
}

// ---- Lock, note and sound recorders -----------------------------------------------------------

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
  note.microphoneRecording = microphoneState_ == SoundFile::recording || microphoneState_ == SoundFile::recorded;
  note.width = settings_.width;
  note.height = settings_.height;
  note.videoOrientation = settings_.videoOrientation;
  note.audioSwitch = settings_.audioSwitch;
  note.desktopSoundRecording =
      desktopSoundCaptured_ && (desktopSoundState_ == SoundFile::recording || desktopSoundState_ == SoundFile::recorded);
  if (!lock_->writeNote(note))
    engineLog("cannot note the recording in " + RecordingLock::path() +
              "; it could not be recovered after a crash");
}

void RecordingSession::setMicrophone(std::shared_ptr<AudioRecorder> recorder, const std::string& audioOutPath) {
  if (recorder) recorder->setDelegate(this);
  std::lock_guard lock(mutex_);
  microphone_ = std::move(recorder);
  audioOutPath_ = audioOutPath;
}

void RecordingSession::setDesktopSound(std::shared_ptr<AudioRecorder> recorder, const std::string& path) {
  if (recorder) recorder->setDelegate(this);
  std::lock_guard lock(mutex_);
  desktopSound_ = std::move(recorder);
  desktopSoundPath_ = path;
}

bool RecordingSession::desktopSoundRecordedLocked() const {
  // Its input opened (it holds something of what the computer played) and it was written to the end.
  return desktopSoundCaptured_ && desktopSoundState_ == SoundFile::recorded;
}

// ---- Queries --------------------------------------------------------------------------------

bool RecordingSession::isMirroring() {
  std::lock_guard lock(airMutex_);
  return air_ && air_running(air_) == 1 && air_mirroring(air_) == 1;
}

uint16_t RecordingSession::receiverControlPort() {
  std::lock_guard lock(airMutex_);
  return air_ ? air_control_port(air_) : 0;
}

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

std::string RecordingSession::desktopSoundPath() const {
  std::lock_guard lock(mutex_);
  return desktopSoundPath_;
}

double RecordingSession::recordedSeconds() const {
  std::lock_guard lock(mutex_);
  if (!frameLoop_ || state() == State::armed || state() == State::ended) return 0;
  const Clock::time_point end = recordStop_.value_or(Clock::now());
  Clock::duration paused = pausedBefore_;
  if (pausedSince_) paused += std::max(Clock::duration{}, end - *pausedSince_);
  return std::chrono::duration<double>(end - recordStart_ - paused).count();
}

float RecordingSession::exportProgress() const {
  std::lock_guard lock(mutex_);
  return export_ ? export_->progress() : 0.0f;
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
