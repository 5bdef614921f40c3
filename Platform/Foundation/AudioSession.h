// AudioSession: the application's audio configuration (category, options, output override,
// activation) and the source of the route-change notification. One shared instance; any thread.
//
// On Linux the route that matters is the one to our own mirroring receiver: the recording engine
// hears from the receiver it created when a mirroring stream starts and ends and passes that on
// to mirroringRouteChanged of the shared instance, and each real change is posted
// as kAudioSessionRouteChangeNotification on the default NotificationCenter, each on a fresh
// thread (never the main thread, never a receiver thread) that the centre owns and joins.
// Changing the category or the output override also posts a route change, as on the phone.
#pragma once

#include <mutex>
#include <string>

namespace lumavex {

inline constexpr const char* kAudioSessionRouteChangeNotification = "AudioSessionRouteChangeNotification";
// User-info keys: the reason (an integer, AudioSessionRouteChangeReason), the route before the
// change and the route after it ("Speaker" or "Mirroring").
inline constexpr const char* kAudioSessionRouteChangeReasonKey = "AudioSessionRouteChangeReasonKey";
inline constexpr const char* kAudioSessionRouteChangePreviousRouteKey = "AudioSessionRouteChangePreviousRouteKey";
inline constexpr const char* kAudioSessionRouteChangeCurrentRouteKey = "AudioSessionRouteChangeCurrentRouteKey";

enum class AudioSessionRouteChangeReason : int {
  Unknown = 0,
  NewDeviceAvailable = 1,    // the mirroring route appeared
  OldDeviceUnavailable = 2,  // the mirroring route went away
  CategoryChange = 3,
  Override = 4,
};

enum class AudioSessionCategory { SoloAmbient, Ambient, Playback, Record, PlayAndRecord };
enum AudioSessionCategoryOptions : unsigned {
  kAudioSessionMixWithOthers = 1,
  kAudioSessionDuckOthers = 2,
  kAudioSessionDefaultToSpeaker = 8,
};
enum class AudioSessionPortOverride { None, Speaker };
// What the audio is for: recording and mirroring use the default, the library's player movie playback.
enum class AudioSessionMode { Default, MoviePlayback };

class AudioSession {
 public:
  // Created on first use, for the life of the process. The recording engine reports the
  // mirroring route to it; other instances (tests) hear only what is passed to them.
  static AudioSession& sharedInstance();

  // Each returns true; error, when given, is cleared. Nothing here can fail on Linux, but the
  // signatures keep the error out-value that callers pass along.
  bool setCategory(AudioSessionCategory category, unsigned options, std::string* error = nullptr);
  bool overrideOutputAudioPort(AudioSessionPortOverride port, std::string* error = nullptr);
  bool setActive(bool active, std::string* error = nullptr);
  bool setMode(AudioSessionMode mode, std::string* error = nullptr);

  AudioSessionCategory category() const;
  unsigned categoryOptions() const;
  AudioSessionPortOverride portOverride() const;
  AudioSessionMode mode() const;
  bool isActive() const;
  // Recording from the microphone is allowed by an active Record or PlayAndRecord session.
  bool isRecordingAllowed() const;
  // "Mirroring" while a mirroring stream is set up, else "Speaker".
  std::string currentRoute() const;

  // The receiver's report, passed on by the engine: mirroring 1 when a stream started, 0 when it
  // ended. Only a change of route posts a notification; a repeated report posts nothing.
  void mirroringRouteChanged(int mirroring);

  AudioSession();
  ~AudioSession();
  AudioSession(const AudioSession&) = delete;
  AudioSession& operator=(const AudioSession&) = delete;

 private:
  void postRouteChange(AudioSessionRouteChangeReason reason, const std::string& previous, const std::string& current);

  mutable std::mutex mutex_;
  AudioSessionCategory category_ = AudioSessionCategory::SoloAmbient;  // guarded by mutex_
  unsigned options_ = 0;                                                // guarded by mutex_
  AudioSessionPortOverride port_ = AudioSessionPortOverride::None;     // guarded by mutex_
  bool active_ = false;                                                 // guarded by mutex_
  AudioSessionMode mode_ = AudioSessionMode::Default;                   // guarded by mutex_
  bool mirroring_ = false;                                              // guarded by mutex_
};

}  // namespace lumavex
