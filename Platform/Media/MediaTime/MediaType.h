// The kinds of media a track or writer input carries. Plain values, any thread.
#pragma once

namespace lumavex {

enum class MediaType { video, audio };

}  // namespace lumavex
