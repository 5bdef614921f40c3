// ThreadSanitizer's built-in suppressions for the receiver's tests. FFmpeg is not built with the
// sanitizer: its decoding threads hand frames and buffers on through atomics the sanitizer cannot
// see, so accesses inside FFmpeg's libraries would be reported as races. Our own code stays
// checked: only reports with a frame inside these libraries are suppressed.
extern "C" const char* __tsan_default_suppressions() {
  return "race:libavcodec.so\n"
         "race:libavutil.so\n"
         "race:libswscale.so\n";
}
