// SystemSound: the short sounds of a recording's start (1117) and end (1118), played as
// freedesktop sound-theme events ("screen-capture", "complete") through canberra-gtk-play when
// it is installed; silent otherwise. play() never blocks: one worker thread, owned by the
// SystemSound object, runs the player and waits for it. Any thread.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace lumavex {

inline constexpr uint32_t kSystemSoundBeginVideoRecording = 1117;
inline constexpr uint32_t kSystemSoundEndVideoRecording = 1118;

class SystemSound {
 public:
  static SystemSound& shared();

  // player: the program to run, looked up in PATH at each sound (or an absolute path). It is run
  // as `player -i EVENT -d "Lumavex sound"`, without a shell.
  explicit SystemSound(std::string player = "canberra-gtk-play");
  ~SystemSound();  // stops a running player, joins the worker
  SystemSound(const SystemSound&) = delete;
  SystemSound& operator=(const SystemSound&) = delete;

  // Queues the sound and returns. Unknown identifiers and a full queue are dropped with a line.
  void play(uint32_t soundId);
  // Waits until every queued sound has been played (or skipped). For tests and orderly shutdown.
  void waitUntilIdle();

  // The sound-theme event of an identifier; null when it has none.
  static const char* eventName(uint32_t soundId);

 private:
  void run();
  void playEvent(const char* event);

  const std::string player_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<uint32_t> queue_;  // guarded by mutex_
  bool busy_ = false;           // guarded by mutex_: a sound is being played
  bool stopping_ = false;       // guarded by mutex_
  pid_t child_ = -1;            // guarded by mutex_: the running player
  bool warnedMissing_ = false;  // worker thread only
  std::thread worker_;
};

}  // namespace lumavex
