/*
 * Plays a movie file. Player wraps a QMediaPlayer, takes its rotation from the file's video track
 * and reports every status, position, duration, state or error change through changed(). VideoView
 * receives frames through a QVideoSink, turns them and draws them letterboxed on black.
 * PlayerViewController builds the Done button, picture, play button, seek slider and time label.
 * It routes the player's video into the view's sink and refreshes the controls on each change. A
 * player may be set before or after the view loads: attachPlayer runs from viewDidLoad, or at once
 * when the view already exists.
 */
#include "PlayerViewController.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QAudioDevice>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QShortcut>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <QPainter>
#include <QTransform>
#include <QVideoFrame>
#include <QVideoSink>

#include <cmath>

#include "Asset.h"
#include "Controls.h"

namespace lumavex {

namespace {
// Qt Multimedia picks its back end when the first player is made. The FFmpeg one loads faster
// and needs no plugin packages beyond Qt's own; a back end the user chose is kept.
void chooseMediaBackend() {
  // A function-local static runs its initialiser once per process. It must run before the first
  // QMediaPlayer is made, because that is when the back end is picked.
  static const bool chosen = [] {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    return true;
  }();
  (void)chosen;
}

constexpr int kSliderSteps = 1000;
}  // namespace

// Non-positive and NaN seconds show as 0. Minutes are padded only after hours: 65 gives "1:05",
// 3725.9 gives "1:02:05".
QString playerTimeText(double seconds) {
  const long long whole = seconds > 0 ? static_cast<long long>(std::floor(seconds)) : 0;
  const long long h = whole / 3600, m = (whole % 3600) / 60, s = whole % 60;
  if (h > 0) return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

// ---- VideoView ----

VideoView::VideoView(QWidget* parent) : QWidget(parent), sink_(new QVideoSink(this)) {
  // paintEvent covers the whole widget with black first, so Qt need not clear the background.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QObject::connect(sink_, &QVideoSink::videoFrameChanged, this, [this] { showFrame(); });
}

void VideoView::setRotation(double clockwiseDegrees) {
  rotation_ = clockwiseDegrees;
  showFrame();
}

// Each new frame is converted to an image and kept as the picture. setRotation also calls this, so
// a new rotation applies to the current frame when there is one.
void VideoView::showFrame() {
  const QVideoFrame frame = sink_->videoFrame();
  if (!frame.isValid()) return;
  QImage image = frame.toImage();
  if (image.isNull()) return;
  // A back end that turns its pictures itself says so on the frame; otherwise the track's turn.
  const double angle = frame.rotationAngle() != QVideoFrame::Rotation0 ? double(frame.rotationAngle()) : rotation_;
  // A positive angle turns the picture clockwise in Qt's downward y axis. Multiples of 360 skip
  // the costly transform.
  if (std::fmod(angle, 360.0) != 0) image = image.transformed(QTransform().rotate(angle), Qt::SmoothTransformation);
  picture_ = std::move(image);
  update();
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
  if (picture_.isNull()) return;
  // The picture is fitted and centred: 1920x1080 in an 800x600 view gives 800x450 at y 75, with
  // black bands above and below.
  const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
  const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.drawImage(target, picture_);
}

// ---- Player ----

std::shared_ptr<Player> Player::playerWithPath(const QString& path) { return std::make_shared<Player>(path); }

Player::Player(const QString& path) : path_(path) {
  chooseMediaBackend();
  // Only the first video track's rotation is read. A file with no video track leaves the rotation
  // at its default.
  for (const AssetTrack& track : Asset::assetWithURL(path.toStdString())->tracksWithMediaType(MediaType::video)) {
    rotation_ = track.preferredRotation;
    break;
  }
  media_ = new QMediaPlayer(this);
  // Qt 6.4's FFmpeg back end crashes playing sound when there is no audio device at all (it
  // writes to the sink it failed to open): without one the movie plays silent.
  if (!QMediaDevices::audioOutputs().isEmpty()) {
    audio_ = new QAudioOutput(this);
    media_->setAudioOutput(audio_);
  }
  QObject::connect(media_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
    // Paused at the start once loaded, the player shows the first picture instead of black.
    if (status == QMediaPlayer::LoadedMedia && media_->playbackState() == QMediaPlayer::StoppedState) media_->pause();
    changed();
  });
  QObject::connect(media_, &QMediaPlayer::durationChanged, this, [this] { changed(); });
  QObject::connect(media_, &QMediaPlayer::positionChanged, this, [this] { changed(); });
  QObject::connect(media_, &QMediaPlayer::playbackStateChanged, this, [this] { changed(); });
  QObject::connect(media_, &QMediaPlayer::errorOccurred, this, [this] { changed(); });
  media_->setSource(QUrl::fromLocalFile(path));
}

// Playback stops before the QMediaPlayer child is destroyed with this object.
Player::~Player() { media_->stop(); }

// Errors are checked first, so Failed wins over a loaded status. No-media and loading statuses
// count as Loading.
PlayerStatus Player::status() const {
  if (media_->error() != QMediaPlayer::NoError || media_->mediaStatus() == QMediaPlayer::InvalidMedia) {
    return PlayerStatus::Failed;
  }
  switch (media_->mediaStatus()) {
    case QMediaPlayer::LoadedMedia:
    case QMediaPlayer::BufferingMedia:
    case QMediaPlayer::BufferedMedia:
    case QMediaPlayer::StalledMedia:
    case QMediaPlayer::EndOfMedia:
      return PlayerStatus::ReadyToPlay;
    default:
      return PlayerStatus::Loading;
  }
}

QString Player::errorString() const { return media_->errorString(); }
// Milliseconds to seconds. The duration reads 0 until the back end knows it.
double Player::durationSeconds() const { return media_->duration() / 1000.0; }
double Player::currentTimeSeconds() const { return media_->position() / 1000.0; }
bool Player::isPlaying() const { return media_->playbackState() == QMediaPlayer::PlayingState; }

void Player::play() {
  // At the end, play starts again from the beginning.
  if (media_->mediaStatus() == QMediaPlayer::EndOfMedia) media_->setPosition(0);
  media_->play();
}

void Player::pause() { media_->pause(); }

// Negative times seek to the start.
void Player::seekToSeconds(double seconds) { media_->setPosition(static_cast<qint64>(std::max(0.0, seconds) * 1000)); }

// ---- PlayerViewController ----

PlayerViewController::PlayerViewController() {
  defineAction("togglePlayback", [this] { togglePlayback(); });
  defineAction("done", [this] { done(); });
}

// The handler captures this, so it is removed before the controller goes.
PlayerViewController::~PlayerViewController() {
  if (player_) player_->setChangeHandler({});
}

void PlayerViewController::loadView() {
  auto* root = new View;
  root->setBackgroundColor(Qt::black);
  auto* column = new QVBoxLayout(root);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(8, 4, 8, 4);
  done_ = new Button(QStringLiteral("Done"), root);
  done_->setObjectName(QStringLiteral("doneButton"));
  done_->setFlat(true);
  done_->setTitleColorForNormalState(Qt::white);
  top->addWidget(done_);
  top->addStretch(1);
  column->addLayout(top);

  video_ = new VideoView(root);
  video_->setObjectName(QStringLiteral("videoView"));
  column->addWidget(video_, 1);

  auto* controls = new QHBoxLayout;
  controls->setContentsMargins(8, 6, 12, 8);
  controls->setSpacing(10);
  playPause_ = new Button(QStringLiteral("Play"), root);
  playPause_->setObjectName(QStringLiteral("playPauseButton"));
  playPause_->setFlat(true);
  playPause_->setTitleColorForNormalState(Qt::white);
  playPause_->setMinimumWidth(56);
  slider_ = new QSlider(Qt::Horizontal, root);
  slider_->setObjectName(QStringLiteral("seekSlider"));
  slider_->setRange(0, kSliderSteps);
  time_ = new Label(QString(), root);
  time_->setObjectName(QStringLiteral("timeLabel"));
  time_->setTextColor(Qt::white);
  controls->addWidget(playPause_);
  controls->addWidget(slider_, 1);
  controls->addWidget(time_);
  column->addLayout(controls);
  setView(root);

  // Connections use root as context, so they end with the view.
  QObject::connect(done_, &QPushButton::clicked, root, [this] { done(); });
  QObject::connect(playPause_, &QPushButton::clicked, root, [this] { togglePlayback(); });
  // While dragging, refreshControls leaves the slider alone so playback updates do not fight the
  // user. The seek happens once, on release.
  QObject::connect(slider_, &QSlider::sliderPressed, root, [this] { dragging_ = true; });
  QObject::connect(slider_, &QSlider::sliderReleased, root, [this] {
    dragging_ = false;
    if (player_) player_->seekToSeconds(player_->durationSeconds() * slider_->value() / kSliderSteps);
  });
  // Clicks and keys on the slider (not drags) seek at once.
  QObject::connect(slider_, &QSlider::actionTriggered, root, [this](int action) {
    // Drags report SliderMove and are handled on release. Other actions read sliderPosition,
    // because the value is not yet updated when actionTriggered fires.
    if (action == QAbstractSlider::SliderMove || !player_) return;
    player_->seekToSeconds(player_->durationSeconds() * slider_->sliderPosition() / kSliderSteps);
  });
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), root);
  // The keys work only while the focus is in the player's view, not elsewhere in the window.
  space->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(space, &QShortcut::activated, root, [this] { togglePlayback(); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), root);
  escape->setContext(Qt::WidgetWithChildrenShortcut);
  QObject::connect(escape, &QShortcut::activated, root, [this] { done(); });
}

void PlayerViewController::viewDidLoad() {
  ViewController::viewDidLoad();
  // Strong focus lets viewDidAppear give the view the keyboard focus.
  view()->setFocusPolicy(Qt::StrongFocus);
  attachPlayer();
}

void PlayerViewController::viewDidAppear(bool animated) {
  ViewController::viewDidAppear(animated);
  // The keys (space, Escape) work at once, without a click into the player first.
  view()->setFocus(Qt::OtherFocusReason);
}

// The old player's handler and video output are taken away, so it no longer drives this view.
// Before the view loads, attaching waits for viewDidLoad.
void PlayerViewController::setPlayer(std::shared_ptr<Player> player) {
  if (player_) {
    player_->setChangeHandler({});
    player_->mediaPlayer()->setVideoOutput(nullptr);
  }
  player_ = std::move(player);
  if (isViewLoaded()) attachPlayer();
}

void PlayerViewController::attachPlayer() {
  if (player_) {
    video_->setRotation(player_->rotation());
    player_->mediaPlayer()->setVideoOutput(video_->videoSink());
    // Through the guard, a change arriving after the view is destroyed refreshes nothing.
    QPointer<QWidget> guard(view());
    player_->setChangeHandler([this, guard] {
      if (guard) refreshControls();
    });
  }
  refreshControls();
}

void PlayerViewController::refreshControls() {
  // Before the view loads there are no controls to refresh.
  if (!playPause_) return;
  const bool ready = player_ && player_->status() == PlayerStatus::ReadyToPlay;
  playPause_->setEnabled(ready);
  // Seeking needs a known duration, so the slider stays disabled until the duration is above 0.
  slider_->setEnabled(ready && player_->durationSeconds() > 0);
  playPause_->setText(player_ && player_->isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play"));
  if (player_ && player_->status() == PlayerStatus::Failed) {
    time_->setText(QStringLiteral("Cannot play this movie"));
    return;
  }
  const double duration = player_ ? player_->durationSeconds() : 0;
  const double current = player_ ? player_->currentTimeSeconds() : 0;
  time_->setText(playerTimeText(current) + QStringLiteral(" / ") + playerTimeText(duration));
  // The slider is left alone while dragging or while the duration is unknown. Its signals are
  // blocked during the update, so moving it from code starts no seek. At 30 of 120 seconds its
  // value becomes 250.
  if (!dragging_ && duration > 0) {
    const QSignalBlocker quiet(slider_.data());
    slider_->setValue(static_cast<int>(std::lround(kSliderSteps * std::clamp(current / duration, 0.0, 1.0))));
  }
}

void PlayerViewController::togglePlayback() {
  // Ignored until the player is ready, so loading or failed media never starts.
  if (!player_ || player_->status() != PlayerStatus::ReadyToPlay) return;
  if (player_->isPlaying()) {
    player_->pause();
  } else {
    player_->play();
  }
}

void PlayerViewController::done() {
  // Paused before dismissing, so the sound stops with the screen.
  if (player_) player_->pause();
  dismissViewControllerAnimatedCompletion(true);
}

void PlayerViewController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  // A player that is no longer seen (closed, or a preview taken away) falls silent.
  if (player_) player_->pause();
}

}  // namespace lumavex
