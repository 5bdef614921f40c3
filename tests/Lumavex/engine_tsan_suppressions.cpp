// ThreadSanitizer's built-in suppressions for the engine's end-to-end tests. FFmpeg, x264, D-Bus,
// GLib, Qt and Avahi are not built with the sanitizer: FFmpeg's and x264's threads hand pictures on
// through atomics it cannot see, and libdbus takes its own internal locks in orders it reports
// as inversions although it guards them itself. Calls those libraries make are ignored and their
// own reports suppressed; the engine's code and the platform layer stay checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libavcodec.so\n"
         "called_from_lib:libavformat.so\n"
         "called_from_lib:libavutil.so\n"
         "called_from_lib:libswscale.so\n"
         "called_from_lib:libswresample.so\n"
         "called_from_lib:libavdevice.so\n"
         "called_from_lib:libavfilter.so\n"
         "called_from_lib:libx264.so\n"
         "race:libavcodec.so\n"
         "race:libavformat.so\n"
         "race:libavutil.so\n"
         "race:libswscale.so\n"
         "race:libx264.so\n"
         "deadlock:libdbus-1.so\n"
         "race:libdbus-1.so\n"
         "race:libavahi-common.so\n"
         "race:libavahi-client.so\n"
         "called_from_lib:libglib-2.0.so\n"
         "race:libglib-2.0.so\n"
         "race:libQt6Core.so\n"
         "race:libQt6DBus.so\n"
         "deadlock:libQt6DBus.so\n";
}
