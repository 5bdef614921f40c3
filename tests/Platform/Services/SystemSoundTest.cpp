#include "SystemSound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "xvfb_display.h"

namespace fs = std::filesystem;
using namespace lumavex;
using lumavex::test::XvfbDisplay;

namespace {

// A stand-in sound player in a temporary folder that records its arguments, one line per sound.
class SystemSoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lumavex-sound-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    log_ = folder_ + "/played.log";
    gate_ = folder_ + "/gate";
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The player waits for a line on the gate fifo before it "plays" when gated is true.
  std::string writePlayer(bool gated) {
    const std::string player = folder_ + "/fake-player";
    std::ofstream script(player);
    script << "#!/bin/sh\n";
    if (gated) script << "read line < '" << gate_ << "'\n";
    script << "echo \"$*\" >> '" << log_ << "'\n";
    script.close();
    fs::permissions(player, fs::perms::owner_all);
    return player;
  }
  std::vector<std::string> played() {
    std::vector<std::string> lines;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string folder_, log_, gate_;
};

// Sets an environment variable for one scope.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnvironment() { old_.empty() ? unsetenv(name_) : setenv(name_, old_.c_str(), 1); }

 private:
  const char* name_;
  std::string old_;
};

// Bytes of 16-bit samples FFmpeg decodes from a sound file, at its own rate and channels.
std::uintmax_t decodedBytes(const std::string& file) {
  std::uintmax_t bytes = 0;
  FILE* pipe = popen(("ffmpeg -v error -i '" + file + "' -f s16le -").c_str(), "r");
  if (!pipe) return 0;
  std::array<char, 65536> buffer;
  while (std::size_t n = fread(buffer.data(), 1, buffer.size(), pipe)) bytes += n;
  pclose(pipe);
  return bytes;
}

}  // namespace

// The desktop's own player (canberra-gtk-play, on an Xvfb display) with the freedesktop sound
// theme, its ALSA output sent to a file: each recording sound plays its theme event's file, every
// sample of it (as many as FFmpeg decodes from that file).
TEST_F(SystemSoundTest, TheDesktopPlayerPlaysTheThemeSoundOfEachEvent) {
  const XvfbDisplay display;
  ASSERT_FALSE(display.name().empty()) << display.error();
  const std::string played = folder_ + "/played.raw";
  std::ofstream(folder_ + "/.asoundrc") << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" << played
                                        << "\"\n  format \"raw\"\n}\n";
  const ScopedEnvironment home("HOME", folder_), x("DISPLAY", display.name());
  const struct {
    uint32_t sound;
    const char* themeFile;
  } cases[] = {
      {kSystemSoundBeginVideoRecording, "/usr/share/sounds/freedesktop/stereo/screen-capture.oga"},
      {kSystemSoundEndVideoRecording, "/usr/share/sounds/freedesktop/stereo/complete.oga"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.themeFile);
    fs::remove(played);
    SystemSound sound;  // canberra-gtk-play from PATH, as in the app
    sound.play(c.sound);
    sound.waitUntilIdle();
    ASSERT_TRUE(fs::exists(played)) << "nothing was played: is canberra-gtk-play installed (scripts/install-deps.sh)?";
    const std::uintmax_t expected = decodedBytes(c.themeFile);
    EXPECT_GT(expected, 0u);
    EXPECT_EQ(fs::file_size(played), expected);
  }
}

TEST_F(SystemSoundTest, RecordingSoundsBecomeThemeEvents) {
  SystemSound sound(writePlayer(false));
  sound.play(kSystemSoundBeginVideoRecording);
  sound.play(4242);  // no such sound: dropped
  sound.play(kSystemSoundEndVideoRecording);
  sound.waitUntilIdle();
  EXPECT_EQ(played(), (std::vector<std::string>{"-i screen-capture -d Lumavex sound", "-i complete -d Lumavex sound"}));
}

TEST_F(SystemSoundTest, PlayReturnsWhileThePlayerIsStillRunning) {
  ASSERT_EQ(mkfifo(gate_.c_str(), 0600), 0);
  SystemSound sound(writePlayer(true));
  sound.play(kSystemSoundBeginVideoRecording);  // would hang here if play waited for the player
  EXPECT_TRUE(played().empty());
  const int fd = ::open(gate_.c_str(), O_WRONLY);  // meets the player's read end
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "go\n", 3), 3);
  ::close(fd);
  sound.waitUntilIdle();
  EXPECT_EQ(played().size(), 1u);
}

TEST_F(SystemSoundTest, DestructionStopsAPlayerThatHangs) {
  ASSERT_EQ(mkfifo(gate_.c_str(), 0600), 0);
  {
    SystemSound sound(writePlayer(true));
    sound.play(kSystemSoundEndVideoRecording);
    sound.play(kSystemSoundEndVideoRecording);
  }  // the player never gets its line: the destructor must end it rather than wait forever
  EXPECT_TRUE(played().empty());
}

TEST_F(SystemSoundTest, MissingPlayerIsSilent) {
  SystemSound sound(folder_ + "/not-installed");
  sound.play(kSystemSoundBeginVideoRecording);
  sound.waitUntilIdle();
  EXPECT_TRUE(played().empty());
}
