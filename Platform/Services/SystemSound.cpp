/*
 * Plays recording cues by running an external player program on a background worker. play() checks
 * the identifier with eventName(), queues it under mutex_ and wakes the worker; run() takes one
 * identifier at a time, marks busy_ and calls playEvent() with the lock released, which spawns the
 * player and waits for it to exit. The destructor sets stopping_, empties the queue and terminates
 * a running player before joining the worker. waitUntilIdle() sleeps on idle_, which is signalled
 * after each sound and when the worker exits.
 */
#include "SystemSound.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Log.h"

constexpr lumavex::Log kLog{"sound"};

extern char** environ;

namespace lumavex {

namespace {

constexpr size_t kMaxQueued = 8;  // sounds are cues; a backlog is worth nothing

// A name containing a slash is used as given if executable; otherwise each non-empty PATH entry is
// tried in order and must hold a regular executable file. Example: PATH "/opt/x::/usr/bin" checks
// /opt/x/NAME, skips the empty entry, then /usr/bin/NAME. Returns empty when nothing matches.
std::string findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
  const char* path = std::getenv("PATH");
  // Without PATH a fixed list of standard folders is searched.
  std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= folders.size()) {
    const size_t end = folders.find(':', start);
    std::string folder = folders.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!folder.empty()) {
      const std::string candidate = folder + "/" + name;
      struct stat st{};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return {};
}

}  // namespace

SystemSound& SystemSound::shared() {
  static SystemSound sound;
  return sound;
}

const char* SystemSound::eventName(uint32_t soundId) {
  switch (soundId) {
    case kSystemSoundBeginVideoRecording:
      return "screen-capture";
    case kSystemSoundEndVideoRecording:
      return "complete";
    default:
      return nullptr;
  }
}

SystemSound::SystemSound(std::string player) : player_(std::move(player)) {
  // Started in the body, after every member is initialised, since run() uses them at once.
  worker_ = std::thread([this] { run(); });
}

SystemSound::~SystemSound() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    queue_.clear();
    // A player spawned but not yet stored in child_ is caught by playEvent, which checks stopping_
    // right after storing the pid.
    if (child_ > 0) ::kill(child_, SIGTERM);
  }
  wake_.notify_all();
  worker_.join();
}

void SystemSound::play(uint32_t soundId) {
  if (!eventName(soundId)) {
    kLog("no sound for identifier %u", soundId);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    // Once stopping, new sounds are ignored so nothing queues behind a worker that is exiting.
    if (stopping_) return;
    if (queue_.size() >= kMaxQueued) {
      kLog("too many sounds queued; %u dropped", soundId);
      return;
    }
    queue_.push_back(soundId);
  }
  wake_.notify_one();
}

void SystemSound::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  // Also returns once stopping_ is set, so a waiter is released on shutdown instead of waiting for
  // sounds that were cleared.
  idle_.wait(lock, [this] { return stopping_ || (queue_.empty() && !busy_); });
}

void SystemSound::run() {
  pthread_setname_np(pthread_self(), "system-sound");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) break;
    const uint32_t id = queue_.front();
    queue_.pop_front();
    busy_ = true;
    // The lock is dropped while the player runs so that play() and the destructor are not blocked
    // for the length of a sound.
    lock.unlock();
    playEvent(eventName(id));
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
  idle_.notify_all();
}

void SystemSound::playEvent(const char* event) {
  const std::string program = findProgram(player_);
  if (program.empty()) {
    if (!warnedMissing_) {
      kLog("%s not found; system sounds are silent", player_.c_str());
      warnedMissing_ = true;
    }
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The player's own chatter (no sound server, say) is not ours to print.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // args owns the strings; argv points into them, so args must outlive the spawn call.
  std::vector<std::string> args = {program, "-i", event, "-d", "Lumavex sound"};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value rather than errno, hence strerror(rc).
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    kLog("posix_spawn(%s): %s", program.c_str(), std::strerror(rc));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    child_ = pid;
    // If destruction began while spawning, the destructor could not have seen this pid, so the
    // player is terminated here.
    if (stopping_) ::kill(pid, SIGTERM);
  }
  int status = 0;
  // Waits again when a signal interrupts the wait, so that the player is reaped before child_ is
  // cleared unless waitpid fails for another reason.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  child_ = -1;
}

}  // namespace lumavex
