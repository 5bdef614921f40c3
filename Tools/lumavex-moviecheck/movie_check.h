// The movie checker's core: decodes the video of a movie and tallies the numbered pictures it
// holds (the sender's test pattern, picture_number.h). Single-threaded caller; FFmpeg decodes
// with its own threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumavex::moviecheck {

struct MovieTally {
  int64_t pictures = 0;    // decoded pictures
  int64_t numbered = 0;    // of them, the ones whose number could be read
  std::optional<uint32_t> first;  // lowest number read
  std::optional<uint32_t> last;   // highest number read
  int64_t distinct = 0;           // different numbers read
  std::vector<uint32_t> missing;  // numbers between first and last that no picture holds
  int64_t repeats = 0;       // numbered pictures whose number an earlier picture already held
  int64_t out_of_order = 0;  // numbered pictures with a lower number than the numbered one before
  double duration = 0;       // of the movie (the container's), in seconds
  double video_duration = 0; // from the first picture's start to the last picture's end, seconds
  std::vector<uint32_t> numbers;  // every number read, in presentation order
};

// Decodes the first video stream of `path`. Nothing (and `error` set) when it cannot be opened
// or decoded.
std::optional<MovieTally> check_movie(const std::string& path, std::string& error);

// Counts what a list of numbers, in presentation order, holds (fills all but the picture counts
// and durations).
void tally_numbers(MovieTally& tally);

}  // namespace lumavex::moviecheck
