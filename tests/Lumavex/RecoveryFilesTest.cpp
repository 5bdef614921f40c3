// What recovery at start may touch: the note left in recording.lock names a recording, and only
// that recording's own files are read and removed. A finished movie already standing under its
// name, the user's other files and anything a symbolic or hard link points to stay as they are.
// Each case lays out a data folder by hand (the note, a small movie made by ffmpeg, links) and
// starts lumavex-cli once, as any start recovers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MediaTestSupport.h"
#include "cli_test_support.h"

namespace fs = std::filesystem;
using lumavex::test::ProgramRun;

namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The note a recording named `name` leaves while it runs.
std::string noteNaming(const std::string& name) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
         "<key>name</key><string>" + name + "</string>"
         "<key>microphoneRecording</key><true/>"
         "<key>width</key><real>320</real><key>height</key><real>240</real>"
         "<key>videoOrientation</key><real>0</real><key>audioSwitch</key><true/>"
         "</dict></plist>\n";
}

class RecoveryFiles : public lumavex::test::CliHome {
 protected:
  void SetUp() override {
    CliHome::SetUp();
    data_ = home() + "/data";
    outside_ = home() + "/outside";
    fs::create_directories(outside_);
  }
  // A one-second movie as the writer leaves it, and a one-second microphone file.
  void makeIntermediate(const std::string& moviePath) {
    ASSERT_EQ(lumavex::test::runProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=320x240:rate=10",
                                         "-t", "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-y", moviePath}),
              0);
  }
  void makeMicrophoneFile(const std::string& path) {
    ASSERT_EQ(lumavex::test::runProgram(
                  {"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "1", "-y", path}),
              0);
  }
  ProgramRun start() { return lumavex::test::runToEnd({lumavex::test::kCliProgram, "defaults", "read", "fps_value"}); }
  // Whether a later start still finds a note to recover (it would say so on its error output).
  bool noteLeft() {
    const ProgramRun again = start();
    return !lumavex::test::ownErrorLines(again.err).empty();
  }

  std::string data_, outside_;
};

TEST_F(RecoveryFiles, ACompletedRecoveryRemovesOnlyTheRecordingsOwnFiles) {
  makeIntermediate(documents_ + "/Lost-1.mov");
  makeMicrophoneFile(documents_ + "/audio.wav");
  // The user's own sound file, another recording's intermediate movie, a finished movie.
  writeAll(documents_ + "/song.wav", "the user's own sound");
  writeAll(documents_ + "/Other-1.mov", "another recording's movie");
  writeAll(documents_ + "/Older.mov", "a finished movie");
  writeAll(data_ + "/recording.lock", noteNaming("Lost"));

  const ProgramRun run = start();
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(lumavex::test::ownErrorLines(run.err),
            std::vector<std::string>{"lumavex-cli: the interrupted recording \"Lost\" was recovered: " +
                                     fs::canonical(documents_).string() + "/Lost.mov"});
  EXPECT_GT(lumavex::test::probeDuration(documents_ + "/Lost.mov"), 0.5);
  EXPECT_FALSE(fs::exists(documents_ + "/Lost-1.mov"));
  EXPECT_FALSE(fs::exists(documents_ + "/audio.wav"));
  EXPECT_EQ(readAll(documents_ + "/song.wav"), "the user's own sound");
  EXPECT_EQ(readAll(documents_ + "/Other-1.mov"), "another recording's movie");
  EXPECT_EQ(readAll(documents_ + "/Older.mov"), "a finished movie");
  EXPECT_FALSE(noteLeft());
}

TEST_F(RecoveryFiles, AFinishedMovieOfTheSameNameIsNeverReplaced) {
  struct Case {
    const char* what;
    bool intermediateUsable;
  };
  for (const Case& c : {Case{"beside a broken intermediate movie", false}, Case{"beside a usable one", true}}) {
    SCOPED_TRACE(c.what);
    fs::remove_all(documents_);
    fs::create_directories(documents_);
    if (c.intermediateUsable) {
      makeIntermediate(documents_ + "/Taken-1.mov");
    } else {
      writeAll(documents_ + "/Taken-1.mov", std::string(4096, 'x'));
    }
    makeMicrophoneFile(documents_ + "/audio.wav");
    writeAll(documents_ + "/Taken.mov", "the finished recording");
    writeAll(data_ + "/recording.lock", noteNaming("Taken"));

    const ProgramRun run = start();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_TRUE(readAll(documents_ + "/Taken.mov") == "the finished recording");
    const std::vector<std::string> lines = lumavex::test::ownErrorLines(run.err);
    if (c.intermediateUsable) {
      // Saved under a free name beside it.
      EXPECT_EQ(lines, std::vector<std::string>{"lumavex-cli: the interrupted recording \"Taken\" was recovered: " +
                                                fs::canonical(documents_).string() + "/Taken (2).mov"});
      EXPECT_GT(lumavex::test::probeDuration(documents_ + "/Taken (2).mov"), 0.5);
      EXPECT_FALSE(fs::exists(documents_ + "/Taken-1.mov"));
    } else {
      // Not a movie: nothing is merged and nothing removed.
      EXPECT_TRUE(lines.empty()) << run.err;
      EXPECT_NE(run.err.find("the intermediate movie of \"Taken\" holds no pictures: it is not recovered"),
                std::string::npos)
          << run.err;
      EXPECT_FALSE(fs::exists(documents_ + "/Taken (2).mov"));
      EXPECT_TRUE(fs::exists(documents_ + "/Taken-1.mov"));
      EXPECT_TRUE(fs::exists(documents_ + "/audio.wav"));
    }
    EXPECT_FALSE(noteLeft());
  }
}

TEST_F(RecoveryFiles, LinksUnderTheRecordingsNamesAreNotFollowed) {
  // The intermediate movie is a link to a usable movie elsewhere, the microphone file a link to
  // a sound file elsewhere: neither is read, and neither target is removed.
  makeIntermediate(outside_ + "/movie.mov");
  makeMicrophoneFile(outside_ + "/sound.wav");
  const std::string movieBytes = readAll(outside_ + "/movie.mov");
  fs::create_symlink(outside_ + "/movie.mov", documents_ + "/Linked-1.mov");
  fs::create_symlink(outside_ + "/sound.wav", documents_ + "/audio.wav");
  writeAll(data_ + "/recording.lock", noteNaming("Linked"));

  const ProgramRun run = start();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(lumavex::test::ownErrorLines(run.err).empty()) << run.err;
  EXPECT_FALSE(fs::exists(documents_ + "/Linked.mov"));
  EXPECT_TRUE(readAll(outside_ + "/movie.mov") == movieBytes);
  EXPECT_TRUE(fs::exists(outside_ + "/sound.wav"));
  EXPECT_FALSE(noteLeft());
}

TEST_F(RecoveryFiles, TheLockFileNeverReachesOutsideTheDataFolder) {
  // Each stand-in for recording.lock holds (or leads to) a note naming a recording without
  // files, which recovery clears by truncating the note: through the old file that truncated
  // the file outside. A dangling link would have created its target.
  struct Case {
    const char* what;
    void (*lay)(const std::string& lock, const std::string& victim);
    bool victimExists;
  };
  const Case cases[] = {
      {"a symbolic link to a file", [](const std::string& lock, const std::string& victim) { fs::create_symlink(victim, lock); }, true},
      {"a hard link to a file", [](const std::string& lock, const std::string& victim) { fs::create_hard_link(victim, lock); }, true},
      {"a dangling symbolic link", [](const std::string& lock, const std::string& victim) { fs::create_symlink(victim, lock); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string lock = data_ + "/recording.lock", victim = outside_ + "/victim";
    fs::remove(lock);
    fs::remove(victim);
    if (c.victimExists) writeAll(victim, noteNaming("Nowhere"));
    c.lay(lock, victim);

    const ProgramRun run = start();
    EXPECT_EQ(run.status, 0) << run.err;
    if (c.victimExists) {
      EXPECT_EQ(readAll(victim), noteNaming("Nowhere"));
    } else {
      EXPECT_FALSE(fs::exists(fs::symlink_status(victim)));
    }
    // The lock file is now a plain file of the data folder.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lock)));
    EXPECT_EQ(fs::hard_link_count(lock), 1u);
  }
}

}  // namespace
