#include "SystemSound.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;
using namespace lumavex;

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

}  // namespace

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
