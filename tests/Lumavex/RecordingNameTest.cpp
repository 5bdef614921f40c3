// Recording names: which the front ends accept, and which files the engine's clean-up removes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Paths.h"
#include "QtApplication.h"
#include "RecordingName.h"
#include "ScreenRecorder.h"
#include "TemporaryHome.h"

using namespace lumavex;
namespace fs = std::filesystem;

namespace {

void touch(const std::string& path) { std::ofstream(path) << "x"; }

}  // namespace

class RecordingNameTest : public TemporaryHome {};

TEST_F(RecordingNameTest, NamesAreCheckedAsTheRecordScreenDoes) {
  const std::string documents = documentsDirectory();
  touch(documents + "/Taken.mov");
  touch(documents + "/Clip-1.mov");  // an intermediate movie does not take the name
  const struct {
    std::string name;
    RecordingNameCheck expected;
  } cases[] = {
      {"", RecordingNameCheck::empty},
      {"Match", RecordingNameCheck::ok},
      {"Clip", RecordingNameCheck::ok},
      {" spaced name ", RecordingNameCheck::ok},
      {"2018-10-05", RecordingNameCheck::ok},
      {"Taken", RecordingNameCheck::exists},
      {"../escape", RecordingNameCheck::unsafe},
      {"a/b", RecordingNameCheck::unsafe},
      {"/etc/passwd", RecordingNameCheck::unsafe},
      {"..", RecordingNameCheck::unsafe},
      {".", RecordingNameCheck::unsafe},
      {std::string("nul\0x", 5), RecordingNameCheck::unsafe},
      {"...", RecordingNameCheck::ok},
  };
  for (const auto& c : cases) EXPECT_EQ(checkRecordingName(c.name, documents), c.expected) << c.name;
}

TEST_F(RecordingNameTest, CleanUpRemovesTheRecordingsOwnFilesOnly) {
  testApplication();
  const std::string documents = documentsDirectory();
  for (const char* name : {"Match-1.mov", "Old-1.mov", "other.wav", "Match.mov", "2018-10-05.mov", "notes.wav.txt",
                           "wav"})
    touch(documents + "/" + name);
  // The microphone file's name is a link to a file elsewhere: the link goes, its target stays.
  const std::string outside = documents + "/../outside.wav";
  touch(outside);
  fs::create_symlink(outside, documents + "/audio.wav");
  ScreenRecorder::sharedRecorder().removeTemporaryFiles(recordingFiles(documents, "Match").temporaryFiles());
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(documents)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Old-1.mov", "other.wav", "Match.mov", "2018-10-05.mov", "notes.wav.txt", "wav"}));
  EXPECT_TRUE(fs::exists(outside));

  // A folder standing under the intermediate movie's name is left alone.
  fs::create_directory(documents + "/Folder-1.mov");
  touch(documents + "/Folder-1.mov/inside");
  ScreenRecorder::sharedRecorder().removeTemporaryFiles(recordingFiles(documents, "Folder").temporaryFiles());
  EXPECT_TRUE(fs::exists(documents + "/Folder-1.mov/inside"));
}
