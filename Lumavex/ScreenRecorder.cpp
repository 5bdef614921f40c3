#include "ScreenRecorder.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "Analytics.h"
#include "ApplicationServices.h"
#include "Asset.h"
#include "AudioSession.h"
#include "ClassRegistry.h"
#include "Device.h"
#include "Dispatch.h"
#include "EngineLog.h"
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

// A recording's files, where known: its intermediate movie, the microphone's and the desktop's sound.
std::vector<std::string> recordingPaths(std::initializer_list<std::string> paths) {
  std::vector<std::string> known;
  for (const std::string& path : paths)
    if (!path.empty()) known.push_back(path);
  return known;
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

std::shared_ptr<RecordingSession> ScreenRecorder::currentSession() const {
  std::lock_guard lock(mutex_);
  return session_;
}

// ---- Start -------------------------------------------------------------------------------

void ScreenRecorder::startRecordingScreen() {
  if (std::shared_ptr<RecordingSession> running = currentSession()) {
    const RecordingSession::State state = running->state();
    if (state == RecordingSession::State::recording || state == RecordingSession::State::finishing) {
      engineLog("a recording is still under way; the new one is not started");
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
    const SessionSettings& settings = session->settings();
    // The writer set-up and the merge ask whether HEVC can be encoded: the answer is found on
    // the probe thread meanwhile, not on this one.
    EncoderCapability::probeInBackground(static_cast<int>(settings.display.width),
                                         static_cast<int>(settings.display.height));
    checkInvariant(settings.height > 0, "_height > 0");
    checkInvariant(settings.width > 0, "_width > 0");
    checkInvariant(settings.fps > 0, "_fps > 0");

    Analytics::shared().logEvent("Started Recording", {{"Screen Width", formatAttributeNumber(settings.width)},
                                                       {"Screen Height", formatAttributeNumber(settings.height)}});
    NotificationCenter::defaultCenter().addObserver(
        this, kAudioSessionRouteChangeNotification, nullptr,
        [this](const Notification& notification) { recordingStateChanged(notification); });
  } catch (const InvariantFailure& failure) {
    endSessionWithFailure(session, failure.description());
    return;
  }
  // From here the session runs its steps on its own thread, the receiver's start first.
  session->start();
}

void ScreenRecorder::recordingSessionWillStartReceiver(RecordingSession&) {
  // The route-discovery helper browses for receivers while it lives; the engine relies on
  // nothing it finds, so a platform without it records all the same.
  if (expectInvariant(ClassRegistry::hasClass(kRouteDiscoveryControllerClassName), "MPAVRoutingController",
                      kEngineComponent)) {
    std::unique_ptr<DynamicObject> routingController = ClassRegistry::createInstance(kRouteDiscoveryControllerClassName);
    if (expectInvariant(routingController != nullptr, "routingController", kEngineComponent)) {
      routingController->setValueForKey("delegate", static_cast<RouteDiscoveryDelegate*>(this));
      routingController->setValueForKey("discoveryMode", 2);
    }
  }
}

// ---- Route change and the start of recording ---------------------------------------------------

void ScreenRecorder::recordingStateChanged(const Notification& notification) {
  // The receiver's own mirroring route came to the session by its callback, which began (or
  // ends) the recording there; its notification is for everyone else.
  const PropertyValue* reason = findValue(notification.userInfo, kAudioSessionRouteChangeReasonKey);
  const bool mirroringRoute =
      notification.object == &AudioSession::sharedInstance() && reason &&
      (reason->doubleValue() == static_cast<int>(AudioSessionRouteChangeReason::NewDeviceAvailable) ||
       reason->doubleValue() == static_cast<int>(AudioSessionRouteChangeReason::OldDeviceUnavailable));
  if (mirroringRoute) return;
  stopRecordingScreen();
}

void ScreenRecorder::recordingSessionDidStartRecording(RecordingSession& session) {
  setBadgeAndIdleTimer(1, true);
  if (session.settings().systemSound) SystemSound::shared().play(kSystemSoundBeginVideoRecording);
  post(kScreenRecorderDidStartRecordingNotification);
}

// ---- Stop and finish ----------------------------------------------------------------------

void ScreenRecorder::stopRecordingScreen() {
  setBadgeAndIdleTimer(0, false);
  if (std::shared_ptr<RecordingSession> session = currentSession()) session->requestStop();
}

bool ScreenRecorder::pauseRecording() {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (!session || !session->pause()) return false;
  engineLog("recording paused");
  return true;
}

bool ScreenRecorder::resumeRecording() {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (!session || !session->resume()) return false;
  engineLog("recording resumed");
  return true;
}

void ScreenRecorder::recordingSessionDidFinishMovie(RecordingSession& session, bool merging) {
  // On the session's thread, once the intermediate movie is complete; the merge follows there.
  setBadgeAndIdleTimer(0, false);
  if (session.settings().systemSound) SystemSound::shared().play(kSystemSoundEndVideoRecording);
  AudioSession::sharedInstance().setActive(false);
  if (merging) {
    std::lock_guard lock(mutex_);
    exports_.push_back({nullptr, nullptr, false,
                        {session.videoName(), recordingFiles(documentsDirectory(), session.videoName()).temporaryFiles(),
                         0.0f},
                        session.shared_from_this()});
  }
  cleanupAndReset(session);
}

void ScreenRecorder::cleanupAndReset(RecordingSession& session) {
  {
    std::lock_guard lock(mutex_);
    if (session_.get() != &session) return;
    lastStatistics_ = session.statistics();
    lastVideoSettings_ = session.videoOutputSettings();
    session_.reset();  // the session's thread holds it until its result is handled
  }
  UserDefaults& defaults = UserDefaults::standardUserDefaults();
  defaults.removeObjectForKey(kRecordingNameKey);
  defaults.synchronize();
  NotificationCenter::defaultCenter().removeObserver(this, kAudioSessionRouteChangeNotification);
  post(kScreenRecorderDidBecomeIdleNotification);
}

void ScreenRecorder::recordingSessionDidEnd(const std::shared_ptr<RecordingSession>& session,
                                            const RecordingResult& result) {
  // On the main thread: the session's last word.
  bool merged = false;
  {
    std::lock_guard lock(mutex_);
    for (RunningExport& running : exports_) {
      if (running.owner != session) continue;
      merged = true;
      running.session = result.exportSession;
      running.lock = session->takeLock();
      running.owner.reset();
    }
    if (!result.exportSession)
      std::erase_if(exports_, [](const RunningExport& running) { return !running.session && !running.owner; });
  }
  if (result.exportSession) {
    handleExportResult(result.exportSession.get(), result.intermediatePath, result.finalPath, result.microphoneSeconds);
  } else if (!merged) {
    // Wound down by a failure before recording (the failure is already posted).
    windDown(*session);
  }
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
      documents.empty() ? std::nullopt : std::optional(recordingFiles(documents, session->videoName()).microphone);
  if (!audioOutPath) failInvariant("Audio out path cannot be nil!");

  std::string recorderError;
  std::shared_ptr<AudioRecorder> recorder = AudioRecorder::create(*audioOutPath, settings, &recorderError);
  if (!recorder) {
    // The recording goes on without it, and its movie is finished without the microphone track.
    noteFailure(kScreenRecorderMicrophoneDidFailNotification,
                "the microphone cannot be recorded: " + recorderError + "; the movie will have no sound");
  }
  session->setMicrophone(std::move(recorder), *audioOutPath);

  // What the computer plays, into its own file at the microphone's rate (stereo, as the sound
  // server's output is); mixed with the microphone by the merge.
  if (session->settings().desktopAudioSwitch) {
    const std::string desktopPath = recordingFiles(documents, session->videoName()).desktopSound;
    const AudioRecorderSettings desktopSettings = audioRecorderSettings(2, session->settings().sampleRate);
    std::shared_ptr<AudioRecorder> desktop =
        AudioRecorder::create(desktopPath, desktopSettings, &recorderError, AudioRecorderInput::desktopSound());
    session->setDesktopSound(desktop, desktopPath);
    if (!desktop) recordingSessionDesktopSoundDidFail(*session, "the desktop's sound was not recorded: " + recorderError);
  }
}

void ScreenRecorder::handleExportResult(ExportSession* session, const std::string& intermediatePath,
                                        const std::string& finalPath, double microphoneSeconds) {
  char progress[64];
  std::snprintf(progress, sizeof progress, "Progress: %f", static_cast<double>(session->progress()));
  engineLog(progress);
  const ExportSessionStatus status = session->status();
  switch (status) {
    case ExportSessionStatus::unknown: engineLog("Unknown Status"); break;
    case ExportSessionStatus::waiting: engineLog("Waiting"); break;
    case ExportSessionStatus::exporting: engineLog("Exporting"); break;
    case ExportSessionStatus::completed:
      engineLog("Completed");
      break;
    case ExportSessionStatus::failed:
      engineLog("Failed");
      engineLog("Error: " + session->error());
      break;
    case ExportSessionStatus::cancelled: engineLog("Cancelled"); break;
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
  if (status == ExportSessionStatus::completed) removeTemporaryFiles(finished.recording.paths);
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
  finished.session.reset();  // joins the export's finished thread, if it had one
}

void ScreenRecorder::removeTemporaryFiles(const std::vector<std::string>& paths) {
  // Exactly the recording's own files. unlink removes a symbolic link itself, never what it
  // points to, and leaves a folder standing under one of the names alone.
  for (const std::string& path : paths) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
    if (::unlink(path.c_str()) != 0) engineLog("cannot remove " + path + ": " + std::strerror(errno));
  }
}

// ---- Failures and winding down -------------------------------------------------------------

void ScreenRecorder::noteFailure(const char* notification, const std::string& description) {
  engineLog(description);
  {
    std::lock_guard lock(mutex_);
    lastFailure_ = description;
  }
  post(notification, {{"description", description}});
}

void ScreenRecorder::recordingSessionMicrophoneDidFail(RecordingSession&, const std::string& description) {
  noteFailure(kScreenRecorderMicrophoneDidFailNotification, description);
}

void ScreenRecorder::recordingSessionDesktopSoundDidFail(RecordingSession&, const std::string& description) {
  // One line; not the session's failure: the recording goes on and is finished all the same.
  engineLog(description);
  post(kScreenRecorderDesktopSoundDidFailNotification, {{"description", description}});
}

void ScreenRecorder::recordingSessionDidFail(RecordingSession&, const std::string& description) {
  // On the session's thread: before recording the session winds down and its result follows;
  // while recording it goes on to finish what was recorded.
  noteFailure(kScreenRecorderSessionDidFailNotification, description);
  setBadgeAndIdleTimer(0, false);
}

void ScreenRecorder::endSessionWithFailure(const std::shared_ptr<RecordingSession>& session,
                                           const std::string& description) {
  // Before the session's thread began: nothing runs yet, so it winds down here.
  noteFailure(kScreenRecorderSessionDidFailNotification, description);
  session->abandon();
  windDown(*session);
}

void ScreenRecorder::abandonRecordingScreen() {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (session && session->abandon()) windDown(*session);
}

void ScreenRecorder::windDown(RecordingSession& session) {
  {
    std::lock_guard lock(mutex_);
    // A failure of a session that is no longer the current one touches nothing else.
    if (session_.get() != &session) return;
    lastStatistics_ = session.statistics();
    lastVideoSettings_ = session.videoOutputSettings();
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
  return session && session->state() == RecordingSession::State::recording;
}

bool ScreenRecorder::isPaused() const {
  std::shared_ptr<RecordingSession> session = currentSession();
  return session && session->isPaused();
}

double ScreenRecorder::recordedSeconds() const {
  std::shared_ptr<RecordingSession> session = currentSession();
  return session ? session->recordedSeconds() : 0;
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
      recordings.back().exportProgress = running.session ? running.session->progress()
                                         : running.owner  ? running.owner->exportProgress()
                                                          : 0.0f;
    }
    session = session_;
  }
  if (!session || session->state() == RecordingSession::State::ended) return recordings;
  const std::string name = session->videoName();
  const std::string moviePath = session->videoOutPath();
  const std::string microphonePath = session->audioOutPath();
  const std::string desktopSoundPath = session->desktopSoundPath();
  // Between the start of its merge and the session's end, the recording is listed once, as a merge.
  const bool merging = std::any_of(recordings.begin(), recordings.end(),
                                   [&](const RecordingInProgress& r) { return !name.empty() && r.name == name; });
  if (merging || (name.empty() && microphonePath.empty())) return recordings;
  recordings.push_back({name, recordingPaths({moviePath, microphonePath, desktopSoundPath}), std::nullopt});
  return recordings;
}

ScreenRecorder::State ScreenRecorder::state() const {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (!session) return State::idle;
  switch (session->state()) {
    case RecordingSession::State::armed: return State::armed;
    case RecordingSession::State::recording: return State::recording;
    case RecordingSession::State::finishing: return State::finishing;
    case RecordingSession::State::merging:
    case RecordingSession::State::ended: return State::idle;
  }
  return State::idle;
}

uint16_t ScreenRecorder::receiverControlPort() {
  std::shared_ptr<RecordingSession> session = currentSession();
  return session ? session->receiverControlPort() : 0;
}

std::optional<SenderFormat> ScreenRecorder::senderFormat() const {
  std::shared_ptr<RecordingSession> session = currentSession();
  if (!session) return std::nullopt;
  const SessionSettings& settings = session->settings();
  return senderFormatForMovie(settings.width, settings.height, settings.fps);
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
    if (running.lock || running.owner) return true;
  return false;
}

std::optional<std::string> ScreenRecorder::recoverInterruptedRecording() {
  // Free means no process is recording: a note left in the file is a recording whose process
  // died (a crash, a kill, a power cut) before its export completed.
  std::unique_ptr<RecordingLock> lock = RecordingLock::acquire(nullptr);
  if (!lock) return std::nullopt;
  const std::optional<RecordingNote> note = lock->readNote();
  if (!note) return std::nullopt;
  if (!isSafeRecordingName(note->name)) {
    lock->clearNote();
    return std::nullopt;
  }
  // Only plain files are the recording's own: a link standing under one of its names is not
  // followed (and stays where it is).
  auto isPlainFile = [](const std::string& path) {
    struct stat st{};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  };
  const RecordingFiles files = recordingFiles(documentsDirectory(), note->name);
  MergeInputs inputs;
  inputs.videoName = note->name;
  inputs.videoOutPath = files.intermediateMovie;
  inputs.audioOutPath = files.microphone;
  inputs.videoOrientation = note->videoOrientation;
  inputs.audioSwitch = note->audioSwitch;
  inputs.microphoneRecorded = note->microphoneRecording && isPlainFile(inputs.audioOutPath);
  inputs.desktopSoundPath = files.desktopSound;
  inputs.desktopSoundRecorded = note->desktopSoundRecording && isPlainFile(inputs.desktopSoundPath);
  if (!isPlainFile(inputs.videoOutPath)) {
    // Nothing that can be finished: the note is given up rather than tried at every start.
    lock->clearNote();
    return std::nullopt;
  }
  if (Asset::assetWithURL(inputs.videoOutPath)->tracksWithMediaType(MediaType::video).empty()) {
    // Not a movie that can be read: it is left as it is (nothing is removed), and not tried again.
    engineLog("the intermediate movie of \"" + note->name + "\" holds no pictures: it is not recovered");
    lock->clearNote();
    return std::nullopt;
  }
  engineLog("recovering the interrupted recording \"" + note->name + "\"");
  std::optional<Merge> merge = mergeAudio(inputs);
  if (!merge) return note->name;
  {
    std::lock_guard guard(mutex_);
    exports_.push_back({merge->exportSession, std::move(lock), true,
                        {inputs.videoName, files.temporaryFiles(), 0.0f},
                        nullptr});
  }
  // No session runs a recovery: its export runs in the background, and its result comes to the
  // main queue. The intermediate movie's path travels with it.
  ExportSession* raw = merge->exportSession.get();
  raw->exportAsynchronouslyWithCompletionHandler(
      [this, raw, videoOutPath = inputs.videoOutPath, outputPath = merge->outputPath,
       microphoneSeconds = merge->microphoneSeconds] {
        MainQueue::async([this, raw, videoOutPath, outputPath, microphoneSeconds] {
          handleExportResult(raw, videoOutPath, outputPath, microphoneSeconds);
        });
      });
  return note->name;
}

bool ScreenRecorder::hasUnfinishedWork() const {
  std::lock_guard lock(mutex_);
  return session_ != nullptr || !exports_.empty();
}

}  // namespace lumavex
