#include "RecordingShutdown.h"

#include <QEventLoop>
#include <QTimer>
#include <cstdio>

#include "ScreenRecorder.h"

namespace lumavex {

void finishRecordingBeforeExit() {
  ScreenRecorder& recorder = ScreenRecorder::sharedRecorder();
  switch (recorder.state()) {
    case ScreenRecorder::State::armed: recorder.abandonRecordingScreen(); break;
    case ScreenRecorder::State::recording: recorder.stopRecordingScreen(); break;
    case ScreenRecorder::State::finishing:
    case ScreenRecorder::State::idle: break;
  }
  if (!recorder.hasUnfinishedWork()) return;
  std::fprintf(stderr, "ScreenRecorder: finishing the recording before quitting\n");
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (!recorder.hasUnfinishedWork()) loop.quit();
  });
  poll.start(50);
  loop.exec();
}

}  // namespace lumavex
