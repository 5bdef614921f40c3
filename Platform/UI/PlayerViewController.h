// Player and PlayerViewController: playing a movie file in the app. The player loads the file
// (Qt Multimedia on its FFmpeg back end) and plays it with its sound; the screen shows the
// picture with a play/pause button, a seek slider, the time and a Done button that closes it.
// Playback starts only when asked for (the button, the space key, or play()). Main thread only.
#pragma once

#include <QPointer>
#include <QSlider>
#include <QString>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>

#include "ViewController.h"

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace lumavex {

class Button;
class Label;

enum class PlayerStatus { Loading, ReadyToPlay, Failed };

// The picture of a player: each decoded picture turned as the movie's track asks (its display
// matrix, as other players apply it), drawn as large as fits with its shape kept, on black.
class VideoView : public QWidget {
 public:
  explicit VideoView(QWidget* parent = nullptr);
  // Where the player delivers its pictures.
  QVideoSink* videoSink() const { return sink_; }
  // Clockwise degrees (multiples of 90 turn the picture exactly; others are drawn turned).
  void setRotation(double clockwiseDegrees);
  double rotation() const { return rotation_; }
  // The last picture as shown (turned), null before the first.
  const QImage& picture() const { return picture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void showFrame();
  QVideoSink* sink_;
  double rotation_ = 0;
  QImage picture_;
};

class Player : public QObject {
 public:
  // A player for the movie at the path; it starts loading at once.
  static std::shared_ptr<Player> playerWithPath(const QString& path);
  explicit Player(const QString& path);
  ~Player() override;

  const QString& path() const { return path_; }
  PlayerStatus status() const;
  QString errorString() const;
  // Seconds; 0 until loaded.
  double durationSeconds() const;
  double currentTimeSeconds() const;
  bool isPlaying() const;
  void play();
  void pause();
  void seekToSeconds(double seconds);

  // Told whenever the status, the time or the playing state change.
  void setChangeHandler(std::function<void()> handler) { changed_ = std::move(handler); }

  QMediaPlayer* mediaPlayer() const { return media_; }
  // The clockwise turn the movie's video track asks for (0 when none, or unreadable).
  double rotation() const { return rotation_; }

 private:
  void changed() {
    if (changed_) changed_();
  }
  QString path_;
  QMediaPlayer* media_;
  QAudioOutput* audio_ = nullptr;  // none where the machine has no audio device
  double rotation_ = 0;
  std::function<void()> changed_;
};

class PlayerViewController : public ViewController {
 public:
  PlayerViewController();
  ~PlayerViewController() override;

  const std::shared_ptr<Player>& player() const { return player_; }
  void setPlayer(std::shared_ptr<Player> player);

  // The controls (null before the view has loaded).
  Button* playPauseButton() const { return playPause_; }
  Button* doneButton() const { return done_; }
  QSlider* seekSlider() const { return slider_; }
  // "m:ss / m:ss": the current time and the duration.
  Label* timeLabel() const { return time_; }
  VideoView* videoWidget() const { return video_; }

  void togglePlayback();
  // Closes the player (Done, Escape): playback stops and the screen is dismissed.
  void done();

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

 protected:
  void loadView() override;

 private:
  void refreshControls();
  void attachPlayer();

  std::shared_ptr<Player> player_;
  QPointer<VideoView> video_;
  QPointer<Button> playPause_;
  QPointer<Button> done_;
  QPointer<QSlider> slider_;
  QPointer<Label> time_;
  bool dragging_ = false;
};

// "m:ss" (or "h:mm:ss" from an hour on) of a number of seconds, rounded down.
QString playerTimeText(double seconds);

}  // namespace lumavex
