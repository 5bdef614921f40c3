// The kit's controls: labels, buttons, text fields, text views, image views, activity
// indicators and switches, on Qt widgets with the few properties the screens set. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QTimer>

#include <functional>

namespace lumavex {

class Label : public QLabel {
 public:
  explicit Label(const QString& text = {}, QWidget* parent = nullptr);
  void setTextColor(const QColor& color);
  QColor textColor() const { return textColor_; }
  // 0 means unlimited lines (word wrap).
  void setNumberOfLines(int lines);
  void setTextAlignmentCenter();
  void setFontSize(double points, bool bold = false);
  void sizeToFit() { adjustSize(); }

 private:
  QColor textColor_;
};

class Button : public QPushButton {
 public:
  explicit Button(const QString& title = {}, QWidget* parent = nullptr);
  void setTitleColorForNormalState(const QColor& color);
  QColor titleColorForNormalState() const { return titleColor_; }
  // The action the storyboard connected (also sent by clicks).
  void sendActions() { click(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Return and Enter press the focused button as Space does.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  QColor titleColor_;
};

enum class KeyboardAppearance { Default, Dark, Light };

class TextField : public QLineEdit {
 public:
  explicit TextField(QWidget* parent = nullptr);
  void setTextColor(const QColor& color);
  QColor textColor() const { return textColor_; }
  void setPlaceholderColor(const QColor& color);
  QColor placeholderColor() const { return placeholderColor_; }
  void setKeyboardAppearance(KeyboardAppearance appearance) { keyboardAppearance_ = appearance; }
  KeyboardAppearance keyboardAppearance() const { return keyboardAppearance_; }
  // Editing means the field has the keyboard focus (or a test says so).
  bool isEditing() const { return hasFocus() || editingForced_; }
  void becomeFirstResponder();
  void resignFirstResponder();
  // Called when the user presses return (the storyboard connects its action here).
  void setReturnAction(std::function<void()> action) { returnAction_ = std::move(action); }

 private:
  QColor textColor_;
  QColor placeholderColor_;
  KeyboardAppearance keyboardAppearance_ = KeyboardAppearance::Default;
  bool editingForced_ = false;
  std::function<void()> returnAction_;
};

class TextView : public QTextEdit {
 public:
  explicit TextView(QWidget* parent = nullptr);
  void setTextColor(const QColor& color);
  QColor textColor() const { return textColor_; }
  void setText(const QString& text) { setPlainText(text); }
  QString text() const { return toPlainText(); }
  // The height the text needs at the given width.
  int heightForWidth(int width) const override;

 private:
  QColor textColor_;
};

class ImageView : public QWidget {
 public:
  explicit ImageView(QWidget* parent = nullptr);
  void setImage(const QImage& image);
  const QImage& image() const { return image_; }
  void setBorder(double width, const QColor& color);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage image_;
  double borderWidth_ = 0;
  QColor borderColor_;
};

enum class ActivityIndicatorStyle { WhiteLarge = 0, White = 1, Gray = 2 };

class ActivityIndicatorView : public QWidget {
 public:
  explicit ActivityIndicatorView(ActivityIndicatorStyle style = ActivityIndicatorStyle::Gray, QWidget* parent = nullptr);
  void startAnimating();
  void stopAnimating();
  bool isAnimating() const { return animating_; }
  void setHidesWhenStopped(bool hides);
  bool hidesWhenStopped() const { return hidesWhenStopped_; }
  void setColor(const QColor& color);
  QColor color() const { return color_; }
  ActivityIndicatorStyle style() const { return style_; }
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ActivityIndicatorStyle style_;
  QColor color_;
  bool animating_ = false;
  bool hidesWhenStopped_ = true;
  int phase_ = 0;
  QTimer timer_;
};

// An on/off switch: a checkable button drawn as a rounded track with a knob, the track in the
// tint colour when on. Clicking or toggle() flips it; toggled(bool) tells.
class Switch : public QAbstractButton {
 public:
  explicit Switch(QWidget* parent = nullptr);
  bool isOn() const { return isChecked(); }
  void setOn(bool on) { setChecked(on); }
  QSize sizeHint() const override { return {51, 31}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // Return and Enter flip the focused switch as Space does.
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace lumavex
