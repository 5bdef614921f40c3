// The numbered test pattern and the movie checker together: two seconds of the sender's pattern
// are written as a raw H.264 stream, the ffmpeg CLI makes movies of it as a recorder might
// (re-encoded harder, scaled to a quarter, letter- or pillarboxed, pictures dropped, doubled or
// reversed), and lumavex-moviecheck must report exactly which numbered pictures each holds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "child_process.h"
#include "movie_check.h"
#include "test_pattern.h"

using namespace lumavex::mirror;
using lumavex::test::checkMovie;
using lumavex::test::MovieCheck;
namespace fs = std::filesystem;

namespace {

// Two seconds of pattern, numbered 0 to 59.
constexpr int kPictures = 60;  // at 30 per second

// The pattern stream is written once per suite into a directory named by the process id, so runs
// in separate processes do not collide; every case makes its own movie from that one file.
class MovieCheckTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("lumavex-moviecheck-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    std::string error;
    ASSERT_TRUE(write_test_pattern((dir_ / "pattern.h264").string(), {640, 360, 30}, kPictures, error)) << error;
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // The pattern made into a movie by the ffmpeg CLI with the given output options.
  static std::string movie(const std::string& name, const std::string& options) {
    const std::string path = (dir_ / (name + ".mov")).string();
    // -r 30 before -i sets the rate of the raw H.264 input, which carries no timing of its own, so
    // each movie starts out two seconds long.
    const std::string command = "ffmpeg -loglevel error -y -r 30 -i '" + (dir_ / "pattern.h264").string() + "' " +
                                options + " '" + path + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return path;
  }

  // inline lets the static member be defined inside the class and shared by both static functions.
  static inline fs::path dir_;
};

}  // namespace

TEST_F(MovieCheckTest, ReportsTheNumberedPicturesAMovieHolds) {
  // Expected values follow from each filter. "dropped" removes pictures 10 to 14 and 30, six in
  // all, and retimes the 54 left at 30 per second, giving 1.8 s. "doubled" shows every picture
  // twice at 60 per second: 120 pictures with 60 repeats. "reversed" makes each of the 59 steps
  // after the first go backwards. "cut" skips the first second and keeps pictures 30 to 59.
  const struct {
    const char* name;
    const char* options;
    int64_t pictures, first, last, distinct;
    const char* missing;
    int64_t repeats, out_of_order;
    double duration;
  } cases[] = {
      {"as-sent", "-c:v copy", 60, 0, 59, 60, "0", 0, 0, 2.0},
      {"quarter-lossy", "-vf scale=160:90 -c:v libx264 -crf 40", 60, 0, 59, 60, "0", 0, 0, 2.0},
      {"letterboxed", "-vf scale=160:90,pad=160:240:0:75 -c:v libx264 -crf 35", 60, 0, 59, 60, "0", 0, 0, 2.0},
      {"pillarboxed", "-vf scale=320:180,pad=480:180:80:0 -c:v libx264 -crf 35", 60, 0, 59, 60, "0", 0, 0, 2.0},
      {"dropped", "-vf select='not(between(n\\,10\\,14)+eq(n\\,30))',setpts=N/30/TB -c:v libx264", 54, 0, 59, 54,
       "6 10-14,30", 0, 0, 1.8},
      {"doubled", "-vf setpts=N/30/TB,fps=60 -c:v libx264", 120, 0, 59, 60, "0", 60, 0, 2.0},
      {"reversed", "-vf reverse -c:v libx264", 60, 0, 59, 60, "0", 0, 59, 2.0},
      {"cut", "-ss 1 -c:v libx264", 30, 30, 59, 30, "0", 0, 0, 1.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const MovieCheck check = checkMovie(movie(c.name, c.options));
    ASSERT_EQ(check.status, 0) << check.report;
    EXPECT_EQ(check.count("pictures"), c.pictures) << check.report;
    EXPECT_EQ(check.count("numbered"), c.pictures) << check.report;
    EXPECT_EQ(check.count("first"), c.first);
    EXPECT_EQ(check.count("last"), c.last);
    EXPECT_EQ(check.count("distinct"), c.distinct);
    // The missing field is compared as text, a count then ranges, because count() reads only its
    // leading number; at() throws if the checker printed no such line.
    EXPECT_EQ(check.fields.at("missing"), c.missing);
    EXPECT_EQ(check.count("repeats"), c.repeats);
    EXPECT_EQ(check.count("out_of_order"), c.out_of_order);
    // Durations must match to within 50 ms.
    EXPECT_NEAR(check.seconds("duration"), c.duration, 0.05);
  }
}

TEST_F(MovieCheckTest, PicturesWithoutNumbersAreCountedButNotRead) {
  const std::string plain = (dir_ / "plain.mov").string();
  // testsrc2 carries no picture numbers, so one second at 30 per second gives 30 pictures, none of
  // them numbered.
  ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30 -t 1 '" + plain + "'")
                            .c_str()),
            0);
  const MovieCheck check = checkMovie(plain);
  ASSERT_EQ(check.status, 0) << check.report;
  EXPECT_EQ(check.count("pictures"), 30);
  EXPECT_EQ(check.count("numbered"), 0);
  EXPECT_EQ(check.fields.at("first"), "none");
  EXPECT_EQ(check.fields.at("missing"), "0");
}

TEST_F(MovieCheckTest, AFileThatIsNoMovieIsAnError) {
  const std::string bogus = (dir_ / "bogus.mov").string();
  std::ofstream(bogus) << "not a movie";
  const MovieCheck check = checkMovie(bogus);
  // Exit status 1 marks an unreadable file, apart from the -1 that checkMovie sets when no status
  // came. The prefix is looked for in the report because checkMovie appends the checker's stderr
  // there.
  EXPECT_EQ(check.status, 1);
  EXPECT_NE(check.report.find("lumavex-moviecheck: "), std::string::npos) << check.report;
}
