/*
 * Keeps the audio configuration behind one mutex and turns changes into route-change
 * notifications. Each setter or route report updates state under the lock, copies what the
 * notification needs and releases the lock. Only then does it post through postRouteChange, which
 * hands the notification to the default centre on a new thread. A setter that changes nothing
 * posts nothing, and setActive and setMode never post.
 */
#include "AudioSession.h"

#include "NotificationCenter.h"

namespace lumavex {

namespace {

// The route label used in notifications and by currentRoute: true gives "Mirroring", false gives
// "Speaker".
const char* routeName(bool mirroring) { return mirroring ? "Mirroring" : "Speaker"; }

}  // namespace

AudioSession& AudioSession::sharedInstance() {
  // Never destroyed: a receiver's control thread may still report while the process exits.
  static AudioSession* const shared = new AudioSession;
  return *shared;
}

AudioSession::AudioSession() = default;
AudioSession::~AudioSession() = default;

bool AudioSession::setCategory(AudioSessionCategory category, unsigned options, std::string* error) {
  if (error) error->clear();
  bool changed;
  std::string route;
  {
    std::lock_guard lock(mutex_);
    // Only a change of category posts. The options are stored either way, but changing only them
    // posts nothing.
    changed = category_ != category;
    category_ = category;
    options_ = options;
    route = routeName(mirroring_);
  }
  // Posted after the lock is released. The previous and current route are the same string, because
  // a category change does not move the route.
  if (changed) postRouteChange(AudioSessionRouteChangeReason::CategoryChange, route, route);
  return true;
}

bool AudioSession::overrideOutputAudioPort(AudioSessionPortOverride port, std::string* error) {
  if (error) error->clear();
  bool changed;
  std::string route;
  {
    std::lock_guard lock(mutex_);
    changed = port_ != port;
    port_ = port;
    route = routeName(mirroring_);
  }
  if (changed) postRouteChange(AudioSessionRouteChangeReason::Override, route, route);
  return true;
}

bool AudioSession::setActive(bool active, std::string* error) {
  if (error) error->clear();
  std::lock_guard lock(mutex_);
  active_ = active;
  return true;
}

bool AudioSession::setMode(AudioSessionMode mode, std::string* error) {
  if (error) error->clear();
  std::lock_guard lock(mutex_);
  mode_ = mode;
  return true;
}

AudioSessionMode AudioSession::mode() const {
  std::lock_guard lock(mutex_);
  return mode_;
}

AudioSessionCategory AudioSession::category() const {
  std::lock_guard lock(mutex_);
  return category_;
}

unsigned AudioSession::categoryOptions() const {
  std::lock_guard lock(mutex_);
  return options_;
}

AudioSessionPortOverride AudioSession::portOverride() const {
  std::lock_guard lock(mutex_);
  return port_;
}

bool AudioSession::isActive() const {
  std::lock_guard lock(mutex_);
  return active_;
}

bool AudioSession::isRecordingAllowed() const {
  std::lock_guard lock(mutex_);
  return active_ && (category_ == AudioSessionCategory::Record || category_ == AudioSessionCategory::PlayAndRecord);
}

std::string AudioSession::currentRoute() const {
  std::lock_guard lock(mutex_);
  return routeName(mirroring_);
}

void AudioSession::mirroringRouteChanged(int mirroring) {
  // Any non-zero value counts as a started stream, and the early return under the lock keeps
  // repeated reports silent. Example: the reports 1, 1, 0 post NewDeviceAvailable (Speaker to
  // Mirroring) once, then OldDeviceUnavailable (Mirroring to Speaker).
  const bool now = mirroring != 0;
  {
    std::lock_guard lock(mutex_);
    if (mirroring_ == now) return;
    mirroring_ = now;
  }
  postRouteChange(now ? AudioSessionRouteChangeReason::NewDeviceAvailable
                      : AudioSessionRouteChangeReason::OldDeviceUnavailable,
                  routeName(!now), routeName(now));
}

void AudioSession::postRouteChange(AudioSessionRouteChangeReason reason, const std::string& previous,
                                   const std::string& current) {
  Notification notification;
  notification.name = kAudioSessionRouteChangeNotification;
  notification.object = this;
  // The reason is stored as its int value, which matches the enum's fixed numbering.
  notification.userInfo[kAudioSessionRouteChangeReasonKey] = PropertyValue(static_cast<int>(reason));
  notification.userInfo[kAudioSessionRouteChangePreviousRouteKey] = PropertyValue(previous);
  notification.userInfo[kAudioSessionRouteChangeCurrentRouteKey] = PropertyValue(current);
  NotificationCenter::defaultCenter().postOnNewThread(std::move(notification), "route-change");
}

}  // namespace lumavex
