// Helpers that feed an h264_decoder directly, as the mirroring reader does, and drain it as the
// host does. Test threads only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct h264_decoder;

namespace lumavex::test {

// Pushes one access unit: a padded av_malloc copy whose ownership passes to the decoder.
int push_access_unit(h264_decoder* decoder, const std::vector<uint8_t>& unit, int64_t time_us);

struct Pulled {
  std::vector<std::string> md5;     // one per delivered picture, in order
  std::vector<int64_t> pts;
  std::vector<int> errors;          // negative results other than -1
  int width = 0;                    // of the last picture
  int height = 0;
  bool layout_ok = true;            // every picture 4:2:0 laid out as its pull promises
  int last_result = 0;              // 1 (queue empty) or -1 (aborted) ended the drain
};

// How the host pulls: pictures copied out (h264_decoder_pull) or by reference
// (h264_decoder_pull_reference).
enum class Pull { copy, reference };

// Pulls until the decoder reports an empty (1) or aborted (-1) queue.
Pulled drain(h264_decoder* decoder, Pull pull = Pull::copy);

}  // namespace lumavex::test
