// The numbered test pattern as a file: for benchmarks that send a pre-encoded clip (live
// encoding cannot keep up at phone sizes on small machines) and for tests that make movies of it.
// Any thread; each call has its own encoder.
#pragma once

#include <string>

#include "video_source.h"

namespace lumavex::mirror {

// Writes the first `pictures` pictures of open_test_pattern(settings) as a raw H.264 stream
// (Annex B, parameter sets first). False, with `error` set, when encoding or writing fails.
bool write_test_pattern(const std::string& path, const EncodeSettings& settings, int pictures, std::string& error);

}  // namespace lumavex::mirror
