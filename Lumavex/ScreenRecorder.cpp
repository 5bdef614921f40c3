#include "ScreenRecorder.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "Analytics.h"
#include "ApplicationServices.h"
#include "Asset.h"
#include "AudioSession.h"
#include "ClassRegistry.h"
#include "Device.h"
#include "Dispatch.h"
#include "EncoderCapability.h"
#include "ExportSession.h"
#include "FileManager.h"
#include "Invariant.h"
#include "MutableComposition.h"
#include "NotificationCenter.h"
#include "Paths.h"
#include "RecordingName.h"
#include "RecordingSettings.h"
#include "SettingsKeys.h"
#include "SystemSound.h"
#include "UserDefaults.h"

namespace lumavex {

namespace {

constexpr const char* kComponent = "ScreenRecorder";

void logLine(const std::string& text) { std::fprintf(stderr, "%s: %s\n", kComponent, text.c_str()); }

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

std::shared_ptr<RecordingSession> ScreenRecorder::currentSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

// ---- Start -------------------------------------------------------------------------------

void ScreenRecorder::startRecordingScreen() {
  if (std::shared_ptr<RecordingSession> running = currentSession()) {
    const RecordingSession::State state = running->state();
    if (state == RecordingSession::State::recording || state == RecordingSession::State::finishing) {
      logLine("a recording is still under way; the new one is not started");
      return;
    }
  }
  // A session left armed (its screen closed without a stop) must not leave a second receiver
  // and observer behind.
  abandonRecordingScreen();

  // One recording at a time for this user, in this process or another: both would write the
  // one microphone file.
  std::string lockError;
  std::unique_ptr<RecordingLock> lock = RecordingLock::acquire(&lockError);
  if (!lock) {
    if (exportHoldsLock()) lockError = "the last recording is still being exported; start again in a moment";
    noteFailure(kScreenRecorderSessionDidFailNotification, lockError);
    post(kScreenRecorderDidBecomeIdleNotification);
    return;
  }

  // The settings are read once, here: a change made while recording applies to the next one.
  auto session = std::make_shared<RecordingSession>(readSessionSettings(), *this);
  session->setLock(std::move(lock));
  {
    std::lock_guard lock(mutex_);
    session_ = session;
    ++generation_;
    lastStatistics_ = {};
    lastFailure_.clear();
  }
  try {
    setupAudio();
    session->setIsRecording(false);
    const SessionSettings& settings = session->settings();
    // The writer set-up and the merge ask whether HEVC can be encoded: the answer is found on
    // the probe thread meanwhile, not on this one.
    EncoderCapability::probeInBackground(static_cast<int>(settings.display.width),
                                         static_cast<int>(settings.display.height));
    checkInvariant(settings.height > 0, "_height > 0");
    checkInvariant(settings.width > 0, "_width > 0");
    checkInvariant(settings.fps > 0, "_fps > 0");

    DispatchQueue::globalQueue().async([this, session] { startReceiver(session); });

    Analytics::shared().logEvent("Started Recording", {{"Screen Width", formatAttributeNumber(settings.width)},
                                                       {"Screen Height", formatAttributeNumber(settings.height)}});
    NotificationCenter::defaultCenter().addObserver(this, kAudioSessionRouteChangeNotification, nullptr,
                                                    [this](const Notification&) { recordingStateChanged(); });
  } catch (const InvariantFailure& failure) {
    endSessionWithFailure(session, failure.description());
  }
}

void ScreenRecorder::startReceiver(const std::shared_ptr<RecordingSession>& session) {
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
    session->startReceiver();
  } catch (const InvariantFailure& failure) {
    endSessionWithFailure(session, failure.description());
  }
}

// ---- Route change and writer set-up --------------------------------------------------------

void ScreenRecorder::recordingStateChanged() {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (session && session->isMirroring() && !session->isRecording()) {
    // Only an armed session begins recording: a route change while finishing is a stop.
    if (!session->claimRecording()) {
      stopRecordingScreen();
      return;
    }
    try {
      session->setUpWriter();
    } catch (const InvariantFailure& failure) {
      endSessionWithFailure(session, failure.description());
      return;
    }
    setBadgeAndIdleTimer(1, true);
    if (session->settings().systemSound) SystemSound::shared().play(kSystemSoundBeginVideoRecording);
    post(kScreenRecorderDidStartRecordingNotification);
    session->startFrameLoop();
  } else {
    stopRecordingScreen();
  }
}

// ---- Stop and finish ----------------------------------------------------------------------

void ScreenRecorder::stopRecordingScreen() {
  setBadgeAndIdleTimer(0, false);
  if (std::shared_ptr<RecordingSession> session = currentSession()) session->requestStop();
}

bool ScreenRecorder::pauseRecording() {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (!session || !session->pause()) return false;
  logLine("recording paused");
  return true;
}

bool ScreenRecorder::resumeRecording() {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (!session || !session->resume()) return false;
  logLine("recording resumed");
  return true;
}

void ScreenRecorder::recordingSessionDidFinishMovie(RecordingSession& session) {
  // On the writer's thread, once the intermediate movie is complete. The reset destroys the
  // session (joining this thread), so what is needed of it is read first.
  const bool systemSound = session.settings().systemSound;
  cleanupAndReset();
  if (systemSound) SystemSound::shared().play(kSystemSoundEndVideoRecording);
  AudioSession::sharedInstance().setActive(false);
}

void ScreenRecorder::cleanupAndReset() {
  DispatchQueue::globalQueue().async([this] {
    if (!MainQueue::sync([this] { mergeAudio(); })) logLine("no main queue: the recording was not merged");

    std::shared_ptr<RecordingSession> session;
    {
      std::lock_guard lock(mutex_);
      session = std::move(session_);
      if (session) {
        lastStatistics_ = session->statistics();
        lastVideoSettings_ = session->videoOutputSettings();
      }
    }
    // Destroyed outside the lock: the session joins its loop thread, the writer and the
    // microphone theirs.
    session.reset();

    UserDefaults& defaults = UserDefaults::standardUserDefaults();
    defaults.removeObjectForKey(kRecordingNameKey);
    defaults.synchronize();
    NotificationCenter::defaultCenter().removeObserver(this, kAudioSessionRouteChangeNotification);
    post(kScreenRecorderDidBecomeIdleNotification);
  });
}

// ---- Microphone, merge and export ---------------------------------------------------------

void ScreenRecorder::setupAudio() {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (!session) return;
  AudioSession& audioSession = AudioSession::sharedInstance();
  std::string error;
  audioSession.setCategory(AudioSessionCategory::PlayAndRecord, kAudioSessionMixWithOthers, &error);
  audioSession.overrideOutputAudioPort(AudioSessionPortOverride::Speaker, &error);
  audioSession.setActive(true, &error);

  const AudioRecorderSettings settings =
      audioRecorderSettings(session->settings().channels, session->settings().sampleRate);

  const std::string documents = documentsDirectory();
  const std::optional<std::string> audioOutPath =
      documents.empty() ? std::nullopt : std::optional(documents + "/audio.wav");
  if (!audioOutPath) failInvariant("Audio out path cannot be nil!");

  std::string recorderError;
  std::shared_ptr<AudioRecorder> recorder = AudioRecorder::create(*audioOutPath, settings, &recorderError);
  if (!recorder) {
    // The recording goes on without it, and its movie is finished without the microphone track.
    noteFailure(kScreenRecorderMicrophoneDidFailNotification,
                "the microphone cannot be recorded: " + recorderError + "; the movie will have no sound");
  }
  session->setMicrophone(std::move(recorder), *audioOutPath);
}

void ScreenRecorder::mergeAudio() {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (!session) return;
  if (!session->movieWritten()) {
    // The session ended before its movie could begin (its failure is already posted): there is
    // nothing to merge and nothing to recover later.
    std::unique_ptr<RecordingLock> lock = session->takeLock();
    if (lock) lock->clearNote();
    logLine("no intermediate movie was written: nothing to merge");
    return;
  }
  MergeInputs inputs;
  inputs.videoName = session->videoName();
  inputs.videoOutPath = session->videoOutPath();
  inputs.audioOutPath = session->audioOutPath();
  inputs.width = session->settings().width;
  inputs.height = session->settings().height;
  inputs.videoOrientation = session->settings().videoOrientation;
  inputs.audioSwitch = session->settings().audioSwitch;
  inputs.microphoneRecorded = session->microphoneRecorded();
  inputs.recordedSeconds = session->recordedSeconds();
  mergeAndExport(inputs, session->takeLock(), false);
}

void ScreenRecorder::mergeAndExport(const MergeInputs& inputs, std::unique_ptr<RecordingLock> lock, bool recovered) {
  const std::string& videoOutPath = inputs.videoOutPath;
  const std::string& audioOutPath = inputs.audioOutPath;
  const std::string& videoName = inputs.videoName;
  const double angle = mergeRotationDegrees(inputs.videoOrientation, inputs.width, inputs.height);

  const std::shared_ptr<Asset> video = Asset::assetWithURL(videoOutPath);
  const std::shared_ptr<Asset> audio = Asset::assetWithURL(audioOutPath);
  const std::shared_ptr<MutableComposition> composition = MutableComposition::composition();

  // A microphone that could not be recorded leaves no usable file: the movie has no sound, and
  // its video is scaled to the recording's real length instead.
  const MediaTime microphoneDuration =
      inputs.microphoneRecorded ? audio->duration() : MediaTimeMake(std::llround(inputs.recordedSeconds * 1000), 1000);
  if (inputs.audioSwitch && inputs.microphoneRecorded) {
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
    videoTrack->scaleTimeRange(MediaTimeRangeMake(kMediaTimeZero, video->duration()), microphoneDuration);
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
    std::lock_guard guard(mutex_);
    exports_.push_back({session, std::move(lock), recovered,
                        {inputs.videoName, {inputs.videoOutPath, inputs.audioOutPath}, 0.0f}});
  }
  // The intermediate movie's path travels with the export: the reset clears the session values
  // long before the export completes.
  ExportSession* raw = session.get();
  const double microphoneSeconds = MediaTimeGetSeconds(microphoneDuration);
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
  RunningExport finished;
  {
    std::lock_guard lock(mutex_);
    for (auto it = exports_.begin(); it != exports_.end(); ++it) {
      if (it->session.get() == session) {
        finished = std::move(*it);
        exports_.erase(it);
        break;
      }
    }
  }
  // A finished recording is no longer one to recover. A failed export stays noted, so the next
  // start tries it once more; a failed recovery is not tried again at every start (its files
  // stay in the documents folder).
  if (finished.lock && (status == ExportSessionStatus::completed || finished.recovered)) finished.lock->clearNote();
  finished.lock.reset();
  post(kScreenRecorderExportDidFinishNotification,
       {{"path", finalPath},
        {"status", static_cast<int64_t>(status)},
        {"error", error},
        {"microphoneDuration", microphoneSeconds},
        {"intermediatePath", intermediatePath},
        {"recovered", finished.recovered}});
  finished.session.reset();  // joins the export's finished thread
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

void ScreenRecorder::noteFailure(const char* notification, const std::string& description) {
  logLine(description);
  {
    std::lock_guard lock(mutex_);
    lastFailure_ = description;
  }
  post(notification, {{"description", description}});
}

void ScreenRecorder::recordingSessionMicrophoneDidFail(RecordingSession&, const std::string& description) {
  noteFailure(kScreenRecorderMicrophoneDidFailNotification, description);
}

void ScreenRecorder::recordingSessionDidFail(RecordingSession&, const std::string& description) {
  // On the loop thread, which goes on to finish what was recorded.
  noteFailure(kScreenRecorderSessionDidFailNotification, description);
  setBadgeAndIdleTimer(0, false);
}

void ScreenRecorder::endSessionWithFailure(const std::shared_ptr<RecordingSession>& session,
                                           const std::string& description) {
  noteFailure(kScreenRecorderSessionDidFailNotification, description);
  windDown(session);
}

void ScreenRecorder::abandonRecordingScreen() {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (session && session->state() == RecordingSession::State::armed) windDown(session);
}

void ScreenRecorder::windDown(const std::shared_ptr<RecordingSession>& session) {
  session->windDown();
  {
    std::lock_guard lock(mutex_);
    // A failure of a session that is no longer the current one touches nothing else.
    if (session_ != session) return;
    lastStatistics_ = session->statistics();
    lastVideoSettings_ = session->videoOutputSettings();
    session_.reset();
  }
  NotificationCenter::defaultCenter().removeObserver(this, kAudioSessionRouteChangeNotification);
  AudioSession::sharedInstance().setActive(false);
  setBadgeAndIdleTimer(0, false);
  post(kScreenRecorderDidBecomeIdleNotification);
}

// ---- Queries --------------------------------------------------------------------------------

bool ScreenRecorder::isMirroring() {
  std::shared_ptr<RecordingSession> session = currentSession();
  return session && session->isMirroring();
}

bool ScreenRecorder::isRecording() const {
  std::shared_ptr<RecordingSession> session = currentSession();
  return session && session->isRecording();
}

bool ScreenRecorder::isPaused() const {
  std::shared_ptr<RecordingSession> session = currentSession();
  return session && session->isPaused();
}

double ScreenRecorder::recordedSeconds() const {
  std::shared_ptr<RecordingSession> session = currentSession();
  return session ? session->recordedSeconds() : 0;
}

void ScreenRecorder::setIsRecording(bool recording) {
  if (std::shared_ptr<RecordingSession> session = currentSession()) session->setIsRecording(recording);
}

void ScreenRecorder::routeDiscoveryDidChangeRoutes(const std::set<std::string>&) {
  // The engine relies on nothing the discovery finds.
}

std::vector<RecordingInProgress> ScreenRecorder::recordingsInProgress() const {
  std::vector<RecordingInProgress> recordings;
  std::shared_ptr<RecordingSession> session;
  {
    std::lock_guard lock(mutex_);
    for (const RunningExport& running : exports_) {
      recordings.push_back(running.recording);
      recordings.back().exportProgress = running.session->progress();
    }
    session = session_;
  }
  if (!session || session->state() == RecordingSession::State::ended) return recordings;
  const std::string name = session->videoName();
  const std::string moviePath = session->videoOutPath();
  const std::string microphonePath = session->audioOutPath();
  // Between the start of its merge and the session's end, the recording is listed once, as a merge.
  const bool merging = std::any_of(recordings.begin(), recordings.end(),
                                   [&](const RecordingInProgress& r) { return !name.empty() && r.name == name; });
  if (merging || (name.empty() && microphonePath.empty())) return recordings;
  RecordingInProgress current{name, {}, std::nullopt};
  if (!moviePath.empty()) current.paths.push_back(moviePath);
  if (!microphonePath.empty()) current.paths.push_back(microphonePath);
  recordings.push_back(std::move(current));
  return recordings;
}

ScreenRecorder::State ScreenRecorder::state() const {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (!session) return State::idle;
  switch (session->state()) {
    case RecordingSession::State::armed: return State::armed;
    case RecordingSession::State::recording: return State::recording;
    case RecordingSession::State::finishing: return State::finishing;
    case RecordingSession::State::ended: return State::idle;
  }
  return State::idle;
}

uint16_t ScreenRecorder::receiverControlPort() {
  std::shared_ptr<RecordingSession> session = currentSession();
  return session ? session->receiverControlPort() : 0;
}

ScreenRecorder::Statistics ScreenRecorder::statistics() const {
  std::shared_ptr<RecordingSession> session;
  {
    std::lock_guard lock(mutex_);
    if (!session_) return lastStatistics_;
    session = session_;
  }
  return session->statistics();
}

std::string ScreenRecorder::lastFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

std::optional<VideoOutputSettings> ScreenRecorder::lastVideoOutputSettings() const {
  std::shared_ptr<RecordingSession> session;
  {
    std::lock_guard lock(mutex_);
    if (!session_) return lastVideoSettings_;
    session = session_;
  }
  std::optional<VideoOutputSettings> settings = session->videoOutputSettings();
  if (settings) return settings;
  std::lock_guard lock(mutex_);
  return lastVideoSettings_;
}

uint64_t ScreenRecorder::sessionGeneration() const {
  std::lock_guard lock(mutex_);
  return generation_;
}

bool ScreenRecorder::exportHoldsLock() const {
  std::lock_guard lock(mutex_);
  for (const RunningExport& running : exports_)
    if (running.lock) return true;
  return false;
}

std::optional<std::string> ScreenRecorder::recoverInterruptedRecording() {
  // Free means no process is recording: a note left in the file is a recording whose process
  // died (a crash, a kill, a power cut) before its export completed.
  std::unique_ptr<RecordingLock> lock = RecordingLock::acquire(nullptr);
  if (!lock) return std::nullopt;
  const std::optional<RecordingNote> note = lock->readNote();
  if (!note) return std::nullopt;
  const std::string documents = documentsDirectory();
  MergeInputs inputs;
  inputs.videoName = note->name;
  inputs.videoOutPath = documents + "/" + note->name + "-1.mov";
  inputs.audioOutPath = documents + "/audio.wav";
  inputs.width = note->width;
  inputs.height = note->height;
  inputs.videoOrientation = note->videoOrientation;
  inputs.audioSwitch = note->audioSwitch;
  inputs.microphoneRecorded = note->microphoneRecording && FileManager::fileExistsAtPath(inputs.audioOutPath);
  if (!isSafeRecordingName(note->name) || !FileManager::fileExistsAtPath(inputs.videoOutPath)) {
    // Nothing that can be finished: the note is given up rather than tried at every start.
    lock->clearNote();
    return std::nullopt;
  }
  logLine("recovering the interrupted recording \"" + note->name + "\"");
  mergeAndExport(inputs, std::move(lock), true);
  return note->name;
}

bool ScreenRecorder::hasUnfinishedWork() const {
  std::lock_guard lock(mutex_);
  return session_ != nullptr || !exports_.empty();
}

}  // namespace lumavex
