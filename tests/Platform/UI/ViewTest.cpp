// Views: layout constraints place items as the screens' centring and spacing rules say, colour
// inversion keeps alpha, tint is inherited, and previewing registers only with force touch.
#include <gtest/gtest.h>

#include "Application.h"
#include "Controls.h"
#include "Previewing.h"
#include "UiTestSupport.h"
#include "View.h"
#include "Window.h"

#include <QPointingDevice>
#include <QTabletEvent>

using namespace lumavex;

namespace {

// With a 300×200 background and a 120×20 label centred on it, the label's left and top are (300 −
// 120) / 2 = 90 and (200 − 20) / 2 = 90. The spinner's left is pinned 5 past the label's right
// edge, 90 + 120 + 5 = 215, and it shares the background's vertical centre.
TEST(ViewTest, ConstraintsCentreAndSpaceItems) {
  uiTestApplication();
  View background;
  background.resize(300, 200);
  background.show();
  auto* label = new Label("Checking for Update…", &background);
  label->resize(120, 20);
  auto* spinner = new ActivityIndicatorView(ActivityIndicatorStyle::Gray, &background);
  spinner->resize(20, 20);
  const size_t centreX = background.addConstraint(
      {label, LayoutAttribute::CenterX, &background, LayoutAttribute::CenterX, 1.0, 0.0});
  background.addConstraint({label, LayoutAttribute::CenterY, &background, LayoutAttribute::CenterY, 1.0, 0.0});
  background.addConstraint({spinner, LayoutAttribute::Left, label, LayoutAttribute::Right, 1.0, 5.0});
  background.addConstraint({spinner, LayoutAttribute::CenterY, &background, LayoutAttribute::CenterY, 1.0, 0.0});
  background.layoutIfNeeded();
  EXPECT_EQ(label->geometry(), QRect(90, 90, 120, 20));
  EXPECT_EQ(spinner->geometry(), QRect(215, 90, 20, 20));
  // Shifting the label left by half of (spinner + gap) centres the pair.
  background.constraintAt(centreX).constant = -(20 + 5) / 2.0;
  background.layoutIfNeeded();
  EXPECT_EQ(label->geometry().left(), 78);
  // QRect::right() is left + width − 1, so the + 1 turns it back into the right edge before the
  // 5-point gap is added.
  EXPECT_EQ(spinner->geometry().left(), label->geometry().right() + 1 + 5);
  // Constraints follow a resize.
  background.resize(400, 300);
  // No layoutIfNeeded() comes after the resize, so this passes only if a resize applies the
  // constraints by itself. The expected centre comes from QRect's own integer rounding, (0 + 299)
  // / 2 = 149.
  EXPECT_EQ(label->geometry().center().y(), QRect(0, 0, 400, 300).center().y());
}

// Each colour channel becomes 1 minus itself (0.78 becomes 0.22), and alpha is copied unchanged.
// The 1e-3 tolerance absorbs the rounding in QColor's integer channel storage.
TEST(ViewTest, InvertedColoursKeepAlpha) {
  const struct {
    QColor in;
    QColor out;
  } rows[] = {
      {QColor::fromRgbF(1, 1, 1, 1), QColor::fromRgbF(0, 0, 0, 1)},
      {QColor::fromRgbF(0.78f, 0.78f, 0.8f, 1), QColor::fromRgbF(0.22f, 0.22f, 0.2f, 1)},
      {QColor::fromRgbF(0, 0.5f, 1, 0.25f), QColor::fromRgbF(1, 0.5f, 0, 0.25f)},
  };
  for (const auto& row : rows) {
    const QColor out = Colors::inverted(row.in);
    EXPECT_NEAR(out.redF(), row.out.redF(), 1e-3);
    EXPECT_NEAR(out.greenF(), row.out.greenF(), 1e-3);
    EXPECT_NEAR(out.blueF(), row.out.blueF(), 1e-3);
    EXPECT_NEAR(out.alphaF(), row.out.alphaF(), 1e-3);
  }
  // A default-constructed, invalid colour stays invalid rather than being inverted into black.
  EXPECT_FALSE(Colors::inverted(QColor()).isValid());
}

// A view without a tint of its own takes the nearest ancestor's tint, or the system tint when no
// ancestor sets one.
TEST(ViewTest, TintIsInheritedUntilSet) {
  uiTestApplication();
  View root;
  auto* child = new View(&root);
  auto* button = new Button("Delete All", child);
  EXPECT_EQ(tintColor(button), Colors::systemTint());
  root.setTintColor(Qt::white);
  EXPECT_EQ(tintColor(button), QColor(Qt::white));
  // Transparent counts as a colour the button sets for itself, not as "unset". It affects only the
  // button, so the child between root and button still inherits white.
  setTintColor(button, Qt::transparent);
  EXPECT_EQ(tintColor(button), QColor(Qt::transparent));
  EXPECT_EQ(tintColor(child), QColor(Qt::white));
}

// The delegate offers a preview only where y ≤ 100. Before returning, it sets the source rect and
// keeps the new controller in preview. It records in committed whatever controller a commit passes
// it.
class PreviewProbe : public PreviewingDelegate {
 public:
  std::shared_ptr<ViewController> previewingContextViewControllerForLocation(PreviewingContext& context,
                                                                              QPoint location) override {
    if (location.y() > 100) return nullptr;
    context.setSourceRect(QRect(0, 0, 320, 44));
    return preview = std::make_shared<ViewController>();
  }
  void previewingContextCommitViewController(PreviewingContext&, std::shared_ptr<ViewController> vc) override {
    committed = std::move(vc);
  }
  std::shared_ptr<ViewController> preview;
  std::shared_ptr<ViewController> committed;
};

TEST(ViewTest, PreviewingOnlyWithForceTouch) {
  uiTestApplication();
  auto vc = std::make_shared<ViewController>();
  PreviewProbe probe;
  // The offscreen platform has no pressure-sensitive device.
  EXPECT_EQ(Application::forceTouchCapability(), ForceTouchCapability::Unavailable);
  EXPECT_EQ(vc->registerForPreviewingWithDelegateSourceView(&probe, vc->view()), nullptr);

  // The override covers only this one registration and is cleared at once, so later tests see the
  // platform's real value again. The context that was already returned keeps working after the
  // clear.
  Application::setForceTouchCapabilityOverride(ForceTouchCapability::Available);
  auto context = vc->registerForPreviewingWithDelegateSourceView(&probe, vc->view());
  Application::setForceTouchCapabilityOverride(std::nullopt);
  ASSERT_NE(context, nullptr);
  // Because y = 300 is past the delegate's cut-off, no preview is made. The commit that follows
  // has nothing to hand over, so committed stays null.
  EXPECT_EQ(context->previewAtLocation(QPoint(10, 300)), nullptr);
  context->commit();
  EXPECT_EQ(probe.committed, nullptr);
  auto preview = context->previewAtLocation(QPoint(10, 20));
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(context->sourceRect(), QRect(0, 0, 320, 44));
  context->commit();
  EXPECT_EQ(probe.committed, preview);
}

// The device is static so that it is created only once and outlives every event made with it. Each
// event is placed at local (10, 20), with the matching global point, so the pressure is the only
// thing that changes between calls.
void pen(QWidget* target, QEvent::Type type, double pressure) {
  static QPointingDevice device("pen", 1, QInputDevice::DeviceType::Stylus, QPointingDevice::PointerType::Pen,
                                QInputDevice::Capability::Position | QInputDevice::Capability::Pressure, 1, 3);
  QTabletEvent event(type, &device, QPointF(10, 20), target->mapToGlobal(QPointF(10, 20)), pressure, 0, 0, 0, 0, 0,
                     Qt::NoModifier, Qt::LeftButton, Qt::LeftButton);
  QCoreApplication::sendEvent(target, &event);
}

TEST(ViewTest, PenPressurePeeksCommitsOrLetsGo) {
  uiTestApplication();
  Window window;
  auto vc = std::make_shared<ViewController>();
  // Giving the controller a window lets it present the peek.
  window.setRootViewController(vc);
  PreviewProbe probe;
  Application::setForceTouchCapabilityOverride(ForceTouchCapability::Available);
  auto context = vc->registerForPreviewingWithDelegateSourceView(&probe, vc->view());
  Application::setForceTouchCapabilityOverride(std::nullopt);
  ASSERT_NE(context, nullptr);

  pen(vc->view(), QEvent::TabletPress, 0.2);  // a light touch is only a touch
  EXPECT_EQ(probe.preview, nullptr);
  pen(vc->view(), QEvent::TabletMove, 0.6);
  ASSERT_NE(probe.preview, nullptr);
  EXPECT_EQ(vc->presentedViewController(), probe.preview) << "the peek is shown";
  // Releasing the pen lets the peek go: it is dismissed and nothing is committed.
  pen(vc->view(), QEvent::TabletRelease, 0.0);
  EXPECT_EQ(vc->presentedViewController(), nullptr);
  EXPECT_EQ(probe.committed, nullptr);

  // The second gesture must produce a fresh preview, so that the committed controller can be told
  // apart from the first one.
  probe.preview.reset();
  pen(vc->view(), QEvent::TabletPress, 0.6);
  // Pressing harder while a peek is showing commits it.
  pen(vc->view(), QEvent::TabletMove, 1.0);
  ASSERT_NE(probe.committed, nullptr);
  EXPECT_EQ(probe.committed, probe.preview);
  EXPECT_EQ(vc->presentedViewController(), nullptr) << "the peek goes before the commit";
  // Pending "after the change" callbacks run now, while the window and controllers still exist.
  drainEvents();
}

}  // namespace
