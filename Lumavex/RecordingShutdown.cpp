#include "RecordingShutdown.h"

#include <QEventLoop>
#include <QMetaObject>
#include <cstdio>

#include "EngineLog.h"
#include "NotificationCenter.h"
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
  engineLog("finishing the recording before quitting");
  // The engine's work ends with one of these two notifications (the session's reset, the
  // export's result); each wakes the loop, which looks on the main thread.
  QEventLoop loop;
  const auto look = [&recorder, &loop] {
    if (!recorder.hasUnfinishedWork()) loop.quit();
  };
  NotificationCenter& center = NotificationCenter::defaultCenter();
  for (const char* name : {kScreenRecorderDidBecomeIdleNotification, kScreenRecorderExportDidFinishNotification})
    center.addObserver(&loop, name, &recorder,
                       [&loop, look](const Notification&) { QMetaObject::invokeMethod(&loop, look, Qt::QueuedConnection); });
  if (recorder.hasUnfinishedWork()) loop.exec();
  center.removeObserver(&loop);
}

}  // namespace lumavex
