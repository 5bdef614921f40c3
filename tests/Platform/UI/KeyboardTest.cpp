// The keyboard, as a person uses it: every alert of the app answers Return with its preferred
// action (its only one when it has one) and Escape with its cancel action (its only one when it
// has one), from real key events sent where the focus is; Tab goes round the alert's own
// controls and Space taps the focused one; the focus ring shows where the focus is, around a
// control and inside a table, and follows it; the focus never rests under a presentation;
// buttons, switches and table rows answer Space and Return.
#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QKeyEvent>

#include <set>

#include "AlertController.h"
#include "Controls.h"
#include "FocusRing.h"
#include "TableView.h"
#include "UiTestSupport.h"
#include "Window.h"

using namespace lumavex;

namespace {

void pressKey(int key, QWidget* fallback) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : fallback;
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, key == Qt::Key_Space ? QStringLiteral(" ") : QString());
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
  QApplication::sendEvent(target, &release);
}

struct ActionShape {
  const char* title;
  AlertActionStyle style;
};

// Every alert the app shows, by its actions (in the order the screens add them).
struct AlertCase {
  const char* name;
  AlertControllerStyle style;
  std::vector<ActionShape> actions;
  bool textField;
  const char* onReturn;  // null: nothing tapped, the alert stays
  const char* onEscape;
};

const std::vector<AlertCase>& appAlerts() {
  using S = AlertActionStyle;
  static const std::vector<AlertCase> cases = {
      {"terms not accepted", AlertControllerStyle::Alert, {{"OK", S::Default}}, false, "OK", "OK"},
      {"saved: Success", AlertControllerStyle::Alert, {{"OK", S::Cancel}}, false, "OK", "OK"},
      {"error (record screen, rename)", AlertControllerStyle::Alert, {{"OK", S::Default}}, false, "OK", "OK"},
      {"already a recording", AlertControllerStyle::Alert, {{"OK", S::Cancel}}, false, "OK", "OK"},
      {"update check failed", AlertControllerStyle::Alert, {{"OK", S::Default}}, false, "OK", "OK"},
      {"continue with the name (No/Yes)", AlertControllerStyle::Alert, {{"No", S::Destructive}, {"Yes", S::Default}},
       false, "Yes", "No"},
      // Return never picks a destructive action while a plain one is offered.
      {"delete one recording (No/Yes)", AlertControllerStyle::Alert, {{"No", S::Default}, {"Yes", S::Destructive}},
       false, "No", "No"},
      {"delete all (Cancel/Delete)", AlertControllerStyle::Alert, {{"Cancel", S::Cancel}, {"Delete", S::Destructive}},
       false, "Delete", "Cancel"},
      {"rename", AlertControllerStyle::Alert, {{"Cancel", S::Cancel}, {"Confirm", S::Default}}, true, "Confirm",
       "Cancel"},
      {"details sheet", AlertControllerStyle::ActionSheet,
       {{"Rename", S::Default}, {"Save to Camera Roll", S::Default}, {"Share", S::Default}, {"Delete", S::Destructive},
        {"Cancel", S::Cancel}},
       false, "Share", "Cancel"},
      {"share sheet", AlertControllerStyle::ActionSheet,
       {{"Show in Files", S::Default}, {"Copy", S::Default}, {"Send by Email", S::Default}, {"Cancel", S::Cancel}},
       false, "Send by Email", "Cancel"},
  };
  return cases;
}

class KeyboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    presenter_ = std::make_shared<ViewController>();
    window_.setRootViewController(presenter_);
    window_.show();
    window_.activateWindow();
    drainEvents();
  }

  std::shared_ptr<AlertController> present(const AlertCase& c, std::vector<std::string>& ran) {
    auto alert = AlertController::alertControllerWithTitleMessagePreferredStyle("Title", "Message", c.style);
    for (const auto& a : c.actions) {
      alert->addAction(AlertAction::actionWithTitleStyleHandler(
          a.title, a.style, [&ran, title = a.title](AlertAction&) { ran.push_back(title); }));
    }
    if (c.textField) alert->addTextFieldWithConfigurationHandler();
    presenter_->presentViewControllerAnimatedCompletion(alert, false);
    drainEvents();
    return alert;
  }

  UiApplicationFirst application_;
  Window window_;
  std::shared_ptr<ViewController> presenter_;
};

TEST_F(KeyboardTest, EveryAlertAnswersReturnAndEscape) {
  for (const AlertCase& c : appAlerts()) {
    for (const int key : {Qt::Key_Return, Qt::Key_Escape}) {
      const char* expected = key == Qt::Key_Return ? c.onReturn : c.onEscape;
      SCOPED_TRACE(std::string(c.name) + (key == Qt::Key_Return ? ", Return" : ", Escape"));
      std::vector<std::string> ran;
      auto alert = present(c, ran);
      ASSERT_EQ(presenter_->presentedViewController(), alert);
      pressKey(key, alert->view());
      ASSERT_TRUE(runUntil([&] { return !ran.empty(); }, 10000)) << "no action ran";
      EXPECT_EQ(ran, std::vector<std::string>{expected});
      EXPECT_EQ(presenter_->presentedViewController(), nullptr);
      drainEvents();
    }
  }
}

TEST_F(KeyboardTest, TabGoesRoundTheAlertAndSpaceTapsTheFocusedAction) {
  const AlertCase& sheet = appAlerts().back();  // the share sheet: four actions
  std::vector<std::string> ran;
  auto alert = present(sheet, ran);
  // The preferred action holds the focus first, and the ring is drawn around it.
  QWidget* first = QApplication::focusWidget();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(alert->view()->isAncestorOf(first));
  EXPECT_EQ(focusRingWidget(), first);
  // Tab four times: round the four buttons, never into the screen behind.
  for (int i = 0; i < 4; ++i) {
    pressKey(Qt::Key_Tab, alert->view());
    EXPECT_TRUE(alert->view()->isAncestorOf(QApplication::focusWidget()));
    EXPECT_EQ(focusRingWidget(), QApplication::focusWidget());
  }
  EXPECT_EQ(QApplication::focusWidget(), first);
  pressKey(Qt::Key_Tab, alert->view());  // the sheet keeps its cancel action last
  auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
  ASSERT_NE(focused, nullptr);
  const std::string title = focused->text().toStdString();
  EXPECT_EQ(title, "Cancel");
  pressKey(Qt::Key_Space, alert->view());
  ASSERT_TRUE(runUntil([&] { return !ran.empty(); }, 10000));
  EXPECT_EQ(ran, std::vector<std::string>{title});
}

// A screen presented over another keeps Tab to itself: the covered screen's controls are out of
// reach, and the focus the covered screen had is let go when it is covered.
TEST_F(KeyboardTest, TabStaysInThePresentedScreen) {
  auto* covered = new Button(QStringLiteral("Under"), presenter_->view());
  covered->show();
  covered->setFocus(Qt::OtherFocusReason);
  auto sheet = std::make_shared<ViewController>();
  auto* first = new Button(QStringLiteral("One"), sheet->view());
  auto* second = new Button(QStringLiteral("Two"), sheet->view());
  first->show();
  second->show();
  presenter_->presentViewControllerAnimatedCompletion(sheet, false);
  drainEvents();
  EXPECT_FALSE(covered->hasFocus());
  std::set<QWidget*> reached;
  for (int i = 0; i < 6; ++i) {
    pressKey(Qt::Key_Tab, &window_);
    reached.insert(QApplication::focusWidget());
  }
  EXPECT_EQ(reached, (std::set<QWidget*>{first, second}));
  presenter_->dismissViewControllerAnimatedCompletion(false);
  drainEvents();
  delete covered;
}

TEST_F(KeyboardTest, ControlsAnswerSpaceAndReturn) {
  auto* root = presenter_->view();
  auto* button = new Button(QStringLiteral("Go"), root);
  auto* toggle = new Switch(root);
  button->show();
  toggle->show();
  int clicks = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++clicks; });
  for (const int key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
    SCOPED_TRACE(key);
    button->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(focusRingWidget(), button);
    const int before = clicks;
    pressKey(key, button);
    EXPECT_EQ(clicks, before + 1);
    toggle->setFocus(Qt::TabFocusReason);
    const bool was = toggle->isOn();
    pressKey(key, toggle);
    EXPECT_NE(toggle->isOn(), was);
  }
  delete button;
  delete toggle;
}

// The ring's rectangle in the window's coordinates; empty when no ring is shown.
QRect ringRect(QWidget& window) {
  auto* ring = window.findChild<QWidget*>(QStringLiteral("focusRing"));
  return ring && ring->isVisible() ? ring->geometry() : QRect();
}

QRect rectInWindow(QWidget* widget) { return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size()); }

// A control's ring stands around it; a table's stays inside the table's own area, so it never
// crosses the large title above it or a toolbar below it.
TEST_F(KeyboardTest, TheRingSurroundsAControlAndStaysInsideATable) {
  auto* root = presenter_->view();
  auto* title = new Button(QStringLiteral("Title"), root);
  title->setGeometry(0, 0, 480, 90);
  auto* table = new TableView(TableViewStyle::Grouped, root);
  table->setGeometry(0, 90, 480, 600);
  auto* control = new Button(QStringLiteral("Go"), root);
  control->setGeometry(20, 720, 100, 40);
  for (QWidget* w : std::initializer_list<QWidget*>{title, table, control}) w->show();
  auto* scrolling = table->findChild<QAbstractScrollArea*>();
  ASSERT_NE(scrolling, nullptr);
  ASSERT_TRUE(scrolling->focusPolicy() & Qt::TabFocus);
  const struct {
    const char* name;
    QWidget* focused;
    bool inside;
  } cases[] = {{"table", scrolling, true}, {"button", control, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.focused->setFocus(Qt::TabFocusReason);
    drainEvents();
    ASSERT_EQ(focusRingWidget(), c.focused);
    const QRect ring = ringRect(window_);
    const QRect area = rectInWindow(c.focused);
    if (c.inside) {
      EXPECT_TRUE(area.contains(ring)) << "ring outside the table";
      EXPECT_FALSE(ring.intersects(rectInWindow(title))) << "ring over the title";
    } else {
      EXPECT_TRUE(ring.contains(area) && ring != area) << "ring not around the control";
    }
  }
  delete title;
  delete table;
  delete control;
}

// A bar shown or a layout settling moves the focused control without a move of its own: the
// ring goes with it.
TEST_F(KeyboardTest, TheRingFollowsWhenWhatHoldsTheControlMoves) {
  auto* holder = new QWidget(presenter_->view());
  holder->setGeometry(0, 100, 480, 200);
  auto* button = new Button(QStringLiteral("Go"), holder);
  button->setGeometry(20, 20, 100, 40);
  holder->show();
  button->show();
  button->setFocus(Qt::TabFocusReason);
  drainEvents();
  ASSERT_TRUE(ringRect(window_).contains(rectInWindow(button)));
  holder->move(0, 300);
  drainEvents();
  EXPECT_TRUE(ringRect(window_).contains(rectInWindow(button))) << "the ring stayed behind";
  delete holder;
}

// Focus given to a control under a presentation (as a window that becomes active gives it to the
// first control of its chain) moves to the first control in front; with none in front, nowhere.
TEST_F(KeyboardTest, TheFocusNeverRestsUnderAPresentation) {
  for (const bool controlInFront : {true, false}) {
    SCOPED_TRACE(controlInFront ? "a control in front" : "nothing to focus in front");
    auto* covered = new Button(QStringLiteral("Under"), presenter_->view());
    covered->show();
    auto sheet = std::make_shared<ViewController>();
    Button* front = nullptr;
    if (controlInFront) {
      front = new Button(QStringLiteral("Front"), sheet->view());
      front->show();
    }
    presenter_->presentViewControllerAnimatedCompletion(sheet, false);
    drainEvents();
    covered->setFocus(Qt::ActiveWindowFocusReason);
    drainEvents();
    EXPECT_FALSE(covered->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), front);
    EXPECT_EQ(focusRingWidget(), front);
    presenter_->dismissViewControllerAnimatedCompletion(false);
    drainEvents();
    delete covered;
  }
}

}  // namespace
