// The dark theme shared by the table screens: the inverted image's bytes, and the cell styling
// (only in the dark theme, images inverted once however often a cell is shown).
#include <gtest/gtest.h>

#include <array>

#include "Controls.h"
#include "DarkTheme.h"
#include "SettingsKeys.h"
#include "TableView.h"
#include "UiTestSupport.h"
#include "UserDefaults.h"

namespace lumavex {
namespace {

using Rgba = std::array<int, 4>;

// Bytes are written as R, G, B, A straight into a premultiplied RGBA8888 scan line, so test pixels
// are already premultiplied: {128,128,128,128} is half-transparent white.
QImage onePixel(Rgba p) {
  QImage image(1, 1, QImage::Format_RGBA8888_Premultiplied);
  uchar* b = image.scanLine(0);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<uchar>(p[i]);
  return image;
}

// The image is converted to premultiplied RGBA8888 first, so an ARGB32 result compares in the same
// byte order as onePixel's input.
Rgba bytesOf(const QImage& image) {
  const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
  const uchar* b = rgba.constScanLine(0);
  return {b[0], b[1], b[2], b[3]};
}

struct InvertCase {
  Rgba in, out;
};

class NegativeImageTest : public ::testing::TestWithParam<InvertCase> {
 protected:
  UiApplicationFirst app_;
};

TEST_P(NegativeImageTest, InvertsPremultipliedBytesWithIntegerArithmetic) {
  const InvertCase& c = GetParam();
  const QImage result = negativeImageFromImage(onePixel(c.in));
  ASSERT_EQ(result.size(), QSize(1, 1));
  EXPECT_EQ(bytesOf(result), c.out);
  EXPECT_EQ(result.devicePixelRatio(), 1.0);
}

// Half white traced: unpremultiplied colour 128*255/128 = 255, inverted to 0, premultiplied again
// to 0, alpha kept at 128.
INSTANTIATE_TEST_SUITE_P(Pixels, NegativeImageTest,
                         ::testing::Values(InvertCase{{255, 255, 255, 255}, {0, 0, 0, 255}},   // opaque white
                                           InvertCase{{0, 0, 0, 0}, {0, 0, 0, 0}},             // transparent
                                           InvertCase{{128, 128, 128, 128}, {0, 0, 0, 128}},   // half white
                                           InvertCase{{0, 0, 0, 255}, {255, 255, 255, 255}},   // opaque black
                                           InvertCase{{255, 0, 64, 255}, {0, 255, 191, 255}},  // opaque colour
                                           // U = 10*255/100 = 25, C' = 100*230/255 = 90 (remainders dropped)
                                           InvertCase{{10, 0, 100, 100}, {90, 100, 0, 100}}));

// An 8x6 image at device pixel ratio 2 is 4x3 points, so the result is 4x3 at ratio 1; white
// inverts to opaque black, and a null image gives a null result.
TEST(NegativeImage, DrawsAtThePointSizeAndReturnsScaleOne) {
  UiApplicationFirst app;
  QImage twoX(8, 6, QImage::Format_ARGB32_Premultiplied);
  twoX.fill(Qt::white);
  twoX.setDevicePixelRatio(2.0);
  const QImage result = negativeImageFromImage(twoX);
  EXPECT_EQ(result.size(), QSize(4, 3));
  EXPECT_EQ(bytesOf(result), (Rgba{0, 0, 0, 255}));
  EXPECT_TRUE(negativeImageFromImage(QImage()).isNull());
}

class DarkCellStylingTest : public ::testing::Test {
 protected:
  // Defaults are shared by the whole process, so the theme key is removed to keep one test's theme
  // out of the others.
  void TearDown() override { UserDefaults::standardUserDefaults().removeObjectForKey(kThemeValueKey); }
  void setTheme(const char* theme) { UserDefaults::standardUserDefaults().setObjectForKey(PropertyValue(theme), kThemeValueKey); }

  UiApplicationFirst app_;
  TableView table_;
  // Value1 cells have a detail label, whose colour the dark test checks as well.
  TableViewCell cell_{TableViewCellStyle::Value1};
};

TEST_F(DarkCellStylingTest, DarkThemeStylesLabelsFieldsImagesAndBackgrounds) {
  setTheme(kDarkTheme);
  // The field is a child of the content view and not handed to the styling call, so it must be
  // found there to be coloured.
  auto* field = new TextField(cell_.contentView());
  cell_.imageView()->setImage(onePixel({255, 255, 255, 255}));
  applyDarkThemeCellStyling(table_, cell_);
  // Only rgb() is compared, so alpha plays no part in the background checks.
  const QColor dark = QColor::fromRgbF(11.0f / 255, 11.0f / 255, 16.0f / 255);
  EXPECT_EQ(cell_.backgroundColor().rgb(), dark.rgb());
  EXPECT_EQ(table_.backgroundColor().rgb(), dark.rgb());
  EXPECT_EQ(cell_.textLabel()->textColor(), QColor(Qt::white));
  EXPECT_EQ(cell_.detailTextLabel()->textColor(), QColor(Qt::white));
  EXPECT_EQ(field->textColor(), QColor(Qt::white));
  EXPECT_EQ(field->placeholderColor(), Colors::darkGray());
  EXPECT_EQ(bytesOf(cell_.imageView()->image()), (Rgba{0, 0, 0, 255}));
  // Shown again (scrolled back, reloaded): the image stays inverted instead of flipping back.
  applyDarkThemeCellStyling(table_, cell_);
  EXPECT_EQ(bytesOf(cell_.imageView()->image()), (Rgba{0, 0, 0, 255}));
}

TEST_F(DarkCellStylingTest, UpdateScreenVariantLeavesTableAndImages) {
  setTheme(kDarkTheme);
  const QColor tableBefore = table_.backgroundColor();
  cell_.imageView()->setImage(onePixel({255, 255, 255, 255}));
  // With both options off, the table background and the image are left alone while the labels are
  // still styled white.
  applyDarkThemeCellStyling(table_, cell_, {.tableBackground = false, .invertImages = false});
  EXPECT_EQ(table_.backgroundColor(), tableBefore);
  EXPECT_EQ(bytesOf(cell_.imageView()->image()), (Rgba{255, 255, 255, 255}));
  EXPECT_EQ(cell_.textLabel()->textColor(), QColor(Qt::white));
}

TEST_F(DarkCellStylingTest, OtherThemesChangeNothing) {
  // Any theme other than the dark one, including an unknown name like "sepia", must leave colours
  // and the image untouched.
  for (const char* theme : {kLightTheme, "sepia"}) {
    setTheme(theme);
    const QColor before = cell_.backgroundColor();
    const QColor label = cell_.textLabel()->textColor();
    cell_.imageView()->setImage(onePixel({255, 255, 255, 255}));
    applyDarkThemeCellStyling(table_, cell_);
    EXPECT_EQ(cell_.backgroundColor(), before) << theme;
    EXPECT_EQ(cell_.textLabel()->textColor(), label) << theme;
    EXPECT_EQ(bytesOf(cell_.imageView()->image()), (Rgba{255, 255, 255, 255})) << theme;
  }
}

// Each colour channel becomes 1 minus itself: 0.2 to 0.8, 0.4 to 0.6, 1.0 to 0.0, while alpha
// stays 0.5; the 1e-3 tolerance allows for rounding in the stored channels.
TEST(SeparatorColor, InvertedKeepingAlpha) {
  UiApplicationFirst app;
  TableView table;
  table.setSeparatorColor(QColor::fromRgbF(0.2f, 0.4f, 1.0f, 0.5f));
  invertSeparatorColor(table);
  EXPECT_NEAR(table.separatorColor().redF(), 0.8, 1e-3);
  EXPECT_NEAR(table.separatorColor().greenF(), 0.6, 1e-3);
  EXPECT_NEAR(table.separatorColor().blueF(), 0.0, 1e-3);
  EXPECT_NEAR(table.separatorColor().alphaF(), 0.5, 1e-3);
}

}  // namespace
}  // namespace lumavex
