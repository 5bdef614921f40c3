// A receiver instance for the fuzz targets: the `air` record as the control thread sees it once a
// sender has connected, with a socket pair in place of the accepted TCP connection, and no
// control thread or advertisement of its own (the fuzz target is the control thread). One per
// process; fuzzing thread only.
#pragma once

#include <cstddef>
#include <string>

struct air;

namespace fuzz {

// The instance, created on first use with the given display; later calls return the same one.
air* control_instance(const char* name = "Lumavex", int width = 1920, int height = 1080, int fps = 60);

// Everything the instance has sent on its control connection since the last call.
std::string take_replies(air* instance);

// Hands one request, as the bytes of one receive, to the parser and the dispatch exactly as the
// control thread does.
void serve_one_request(air* instance, const uint8_t* bytes, size_t length);

}  // namespace fuzz
