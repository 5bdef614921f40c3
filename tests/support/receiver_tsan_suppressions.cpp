// ThreadSanitizer's built-in suppressions for the receiver's tests. FFmpeg is not built with the
// sanitizer: its decoding threads hand frames and buffers on through atomics the sanitizer cannot
// see, so accesses inside FFmpeg's libraries would be reported as races. Calls those libraries
// make (memcpy, malloc, free) are ignored outright: merely matching each of their reports against
// a suppression took the sanitizer tens of seconds per picture of a damaged stream. Our own code
// stays checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavcodec.so\n"
         "called_from_lib:libavutil.so\n"
         "called_from_lib:libswscale.so\n"
         "race:libavcodec.so\n"
         "race:libavutil.so\n"
         "race:libswscale.so\n";
}
