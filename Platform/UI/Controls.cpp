/*
 * Implements the kit's controls as Qt widget subclasses. Colour setters keep the colour in a field
 * for the getter and push it into the widget's palette through setForeground. Button, ImageView,
 * ActivityIndicatorView and Switch paint themselves, using their fields and the view-level tint,
 * background and corner radius. Button and Switch share isReturnKey, so Return and Enter act like
 * Space. ActivityIndicatorView owns a timer that steps a phase, and paintEvent turns the phase
 * into spoke opacities.
 */
#include "Controls.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextDocument>

#include "Contrast.h"
#include "View.h"

namespace lumavex {

namespace {
// An invalid colour gives the role back to the application's palette (and so to the theme).
void setForeground(QWidget* w, const QColor& color, QPalette::ColorRole role) {
  QPalette p = w->palette();
  if (color.isValid()) {
    p.setColor(role, color);
  } else {
    const QPalette application = QApplication::palette(w);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
      p.setColor(group, role, application.color(group, role));
    }
    // Clearing the role's resolve bit in each of the three groups marks the role as not set on
    // this widget, so the copied application colours act as inherited rather than as an explicit
    // override.
    p.setResolveMask(p.resolveMask() & ~(QPalette::ResolveMask(1) << (role + QPalette::Active * QPalette::NColorRoles)) &
                     ~(QPalette::ResolveMask(1) << (role + QPalette::Inactive * QPalette::NColorRoles)) &
                     ~(QPalette::ResolveMask(1) << (role + QPalette::Disabled * QPalette::NColorRoles)));
  }
  w->setPalette(p);
}
}  // namespace

Label::Label(const QString& text, QWidget* parent) : QLabel(text, parent) {}

void Label::setTextColor(const QColor& color) {
  textColor_ = color;
  setForeground(this, color, QPalette::WindowText);
}

// Any count other than 1 turns word wrap on, so 2 or 3 behave like 0; only 1 keeps the text on one
// line.
void Label::setNumberOfLines(int lines) { setWordWrap(lines != 1); }

void Label::setTextAlignmentCenter() { setAlignment(Qt::AlignCenter); }

void Label::setFontSize(double points, bool bold) {
  QFont f = font();
  f.setPointSizeF(points);
  f.setBold(bold);
  setFont(f);
}

Button::Button(const QString& title, QWidget* parent) : QPushButton(title, parent) {
  setCursor(Qt::PointingHandCursor);
}

void Button::setTitleColorForNormalState(const QColor& color) {
  titleColor_ = color;
  update();
}

void Button::paintEvent(QPaintEvent* event) {
  const QColor background = backgroundColor(this);
  // Setting a background, a title colour or a corner radius moves the button to the filled drawing
  // below.
  if (!background.isValid() && !titleColor_.isValid() && cornerRadius(this) == 0) {
    // A plain system button: tinted text on nothing. A clear tint hides it, enabled or not.
    const QColor tint = tintColor(this);
    if (tint.alpha() == 0) return;
    QPainter p(this);
    p.setPen(isEnabled() ? tint : Colors::gray());
    p.drawText(rect(), Qt::AlignCenter, text());
    return;
  }
  (void)event;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (background.isValid()) {
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius(this), cornerRadius(this));
    // darker(120) divides the fill's value by 1.2, so 240 becomes 200 while pressed; when
    // disabled, alpha is then scaled, an opaque fill becoming 0.4.
    QColor fill = isDown() ? background.darker(120) : background;
    if (!isEnabled()) fill.setAlphaF(fill.alphaF() * 0.4);  // a disabled button shows faded
    p.fillPath(path, fill);
  }
  // A title on a filled button stays readable whatever the theme made of the fill.
  const QColor title = titleColor_.isValid() ? titleColor_ : tintColor(this);
  p.setPen(background.isValid() ? Colors::readableOn(background, title) : title);
  p.drawText(rect(), Qt::AlignCenter, text());
}

namespace {
bool isReturnKey(const QKeyEvent* event) {
  // Keypad Enter carries KeypadModifier, which is masked out, so it still counts; Shift or Ctrl
  // with Return, and held-down repeats, go to the base class.
  return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !event->isAutoRepeat() &&
         (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
}  // namespace

void Button::keyPressEvent(QKeyEvent* event) {
  if (isReturnKey(event)) {
    click();
    return;
  }
  QPushButton::keyPressEvent(event);
}

void Switch::keyPressEvent(QKeyEvent* event) {
  if (isReturnKey(event)) {
    // click() on this checkable button flips its state and emits toggled and clicked, as a mouse
    // click would.
    click();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

TextField::TextField(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::returnPressed, this, [this] {
    if (returnAction_) returnAction_();
  });
}

void TextField::setTextColor(const QColor& color) {
  textColor_ = color;
  setForeground(this, color, QPalette::Text);
}

void TextField::setPlaceholderColor(const QColor& color) {
  placeholderColor_ = color;
  setForeground(this, color, QPalette::PlaceholderText);
}

void TextField::becomeFirstResponder() {
  // editingForced_ keeps isEditing true even when setFocus does not give the field focus, for
  // instance while its window is inactive; only resignFirstResponder clears it.
  editingForced_ = true;
  setFocus();
}

void TextField::resignFirstResponder() {
  editingForced_ = false;
  clearFocus();
}

TextView::TextView(QWidget* parent) : QTextEdit(parent) {
  setFrameShape(QFrame::NoFrame);
  setReadOnly(true);
}

void TextView::setTextColor(const QColor& color) {
  textColor_ = color;
  setForeground(this, color, QPalette::Text);
}

int TextView::heightForWidth(int width) const {
  // A throwaway document with this view's font, margin and text, laid out at the asked width,
  // measures the height without touching the view's own layout.
  QTextDocument doc;
  doc.setDefaultFont(font());
  doc.setDocumentMargin(document()->documentMargin());
  doc.setPlainText(toPlainText());
  doc.setTextWidth(width);
  return qCeil(doc.size().height());
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::setImage(const QImage& image) {
  image_ = image;
  updateGeometry();
  update();
}

void ImageView::setBorder(double width, const QColor& color) {
  borderWidth_ = width;
  borderColor_ = color;
  update();
}

// Pixel size over the device pixel ratio: a 200x100 image at ratio 2 hints 100x50.
QSize ImageView::sizeHint() const { return image_.isNull() ? QSize(0, 0) : image_.size() / image_.devicePixelRatio(); }

void ImageView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  const double radius = cornerRadius(this);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(rect()), radius, radius);
  if (radius > 0) p.setClipPath(clip);
  if (!image_.isNull()) {
    // Aspect fit, centred.
    QSizeF size = QSizeF(image_.size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
    p.drawImage(target, image_);
  }
  if (borderWidth_ > 0) {
    // Without the clip, the border's stroke is not cut along the rounded edge it is drawn on.
    p.setClipping(false);
    p.setPen(QPen(borderColor_, borderWidth_));
    p.drawPath(clip);
  }
}

ActivityIndicatorView::ActivityIndicatorView(ActivityIndicatorStyle style, QWidget* parent)
    : QWidget(parent), style_(style),
      color_(style == ActivityIndicatorStyle::Gray ? Colors::gray() : QColor(Qt::white)) {
  timer_.setInterval(80);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] {
    phase_ = (phase_ + 1) % 12;
    update();
  });
  setVisible(false);
  resize(sizeHint());
}

void ActivityIndicatorView::startAnimating() {
  animating_ = true;
  timer_.start();
  show();
}

void ActivityIndicatorView::stopAnimating() {
  animating_ = false;
  timer_.stop();
  if (hidesWhenStopped_) hide();
}

void ActivityIndicatorView::setHidesWhenStopped(bool hides) {
  hidesWhenStopped_ = hides;
  // While stopped the change shows at once: false makes the idle indicator visible, true hides it.
  if (!animating_) setVisible(!hides);
}

void ActivityIndicatorView::setColor(const QColor& color) {
  color_ = color;
  update();
}

QSize ActivityIndicatorView::sizeHint() const {
  return style_ == ActivityIndicatorStyle::WhiteLarge ? QSize(37, 37) : QSize(20, 20);
}

void ActivityIndicatorView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(width() / 2.0, height() / 2.0);
  const double r = std::min(width(), height()) / 2.0;
  for (int i = 0; i < 12; ++i) {
    QColor c = color_;
    // With phase 3, spoke 3 is faintest at 0.25 and spoke 2 is fully opaque, so the bright end
    // moves one spoke every 80 ms tick.
    c.setAlphaF(0.25 + 0.75 * ((12 + i - phase_) % 12) / 11.0);
    // The 20x20 styles give r 10 and stay at the 2-pixel minimum; the 37x37 style gives 3.7.
    p.setPen(QPen(c, std::max(2.0, r / 5), Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(0, -r * 0.5), QPointF(0, -r * 0.9));
    p.rotate(30);
  }
}

Switch::Switch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFixedSize(sizeHint());
}

void Switch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
  const double radius = track.height() / 2;
  QColor on = tintColor(this);
  if (!isEnabled()) on = on.lighter(150);
  p.setPen(isOn() ? Qt::NoPen : QPen(Colors::lightGray(), 1.5));
  p.setBrush(isOn() ? on : palette().color(QPalette::Base));
  p.drawRoundedRect(track, radius, radius);
  const double knob = track.height() - 4;
  // At 51x31 the track runs from x 1 to 50 and is 29 high, so the knob is 25 wide and sits at x 3
  // when off, x 23 when on.
  const double x = isOn() ? track.right() - 2 - knob : track.left() + 2;
  p.setPen(QPen(QColor(0, 0, 0, 40), 1));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace lumavex
