/*
 * Checks FileManager against real files in the documents directory of a temporary home. It covers
 * listing, size and creation time, removal, moving without replacing a target, and removing a
 * symbolic link. make writes the given number of 'x' bytes to a new file there and returns its
 * path.
 */
#include "FileManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Paths.h"
#include "TemporaryHome.h"

using namespace lumavex;

namespace {

class FileManagerTest : public TemporaryHome {
 protected:
  std::string make(const std::string& name, size_t bytes) {
    const std::string path = documentsDirectory() + "/" + name;
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path;
  }
};

}  // namespace

TEST_F(FileManagerTest, ListsAttributesAndRemovesRecordings) {
  // Five seconds of slack on each side keeps the creation-time check from failing on coarse file
  // system timestamps.
  const auto before = std::chrono::system_clock::now() - std::chrono::seconds(5);
  const std::string movie = make("Trip.mov", 1234);
  make("audio.wav", 10);
  auto names = FileManager::contentsOfDirectoryAtPath(documentsDirectory());
  ASSERT_TRUE(names.has_value());
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Trip.mov", "audio.wav"}));

  auto attributes = FileManager::attributesOfItemAtPath(movie);
  ASSERT_TRUE(attributes.has_value());
  EXPECT_EQ(attributes->size, 1234);
  EXPECT_FALSE(attributes->isDirectory);
  EXPECT_GE(attributes->creationDate, before);
  EXPECT_LE(attributes->creationDate, std::chrono::system_clock::now() + std::chrono::seconds(5));

  EXPECT_TRUE(FileManager::removeItemAtPath(movie));
  EXPECT_FALSE(FileManager::fileExistsAtPath(movie));
  EXPECT_FALSE(FileManager::removeItemAtPath(movie));  // nothing left to remove
  // Failure comes back as an empty optional, not as an empty list.
  EXPECT_FALSE(FileManager::contentsOfDirectoryAtPath(home() + "/missing").has_value());
  EXPECT_FALSE(FileManager::attributesOfItemAtPath(movie).has_value());
}

TEST_F(FileManagerTest, MoveNeverReplacesAnExistingFile) {
  const std::string a = make("A.mov", 1);
  const std::string b = make("B.mov", 2);
  // Moving A onto the existing B fails, and B keeps its 2 bytes.
  EXPECT_FALSE(FileManager::moveItemAtPath(a, b));
  EXPECT_EQ(FileManager::attributesOfItemAtPath(b)->size, 2);
  const std::string c = documentsDirectory() + "/C.mov";
  EXPECT_TRUE(FileManager::moveItemAtPath(a, c));
  EXPECT_FALSE(FileManager::fileExistsAtPath(a));
  EXPECT_EQ(FileManager::attributesOfItemAtPath(c)->size, 1);
}

TEST_F(FileManagerTest, RemovingASymbolicLinkLeavesItsTarget) {
  const std::string target = make("Keep.mov", 3);
  const std::string link = documentsDirectory() + "/Link.mov";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_TRUE(FileManager::removeItemAtPath(link));
  // Removing the link deletes only the link, not the file it points to.
  EXPECT_TRUE(FileManager::fileExistsAtPath(target));
}
