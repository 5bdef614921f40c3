/*
 * Pins down PropertyValue's reading rules and round trips. It checks how values read as a double
 * or a bool, that string comparison never matches a number, that == compares numbers and bools by
 * value, that a dictionary of every type survives XML and back, that malformed bytes are refused,
 * and that a QVariant round trip keeps each type.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "PropertyList.h"
#include "PropertyValue.h"
#include "PropertyValueQt.h"

using namespace lumavex;

TEST(PropertyValueTest, DoubleValueFollowsTheNumericReadingRule) {
  const struct {
    PropertyValue value;
    double expected;
  } cases[] = {
      {PropertyValue(30), 30.0},          {PropertyValue(29.97), 29.97},     {PropertyValue("30"), 30.0},
      {PropertyValue(" 29.97 fps"), 29.97}, {PropertyValue("-90"), -90.0},   {PropertyValue("+48000"), 48000.0},
      {PropertyValue(".5"), 0.5},         {PropertyValue("abc"), 0.0},       {PropertyValue(""), 0.0},
      {PropertyValue("inf"), 0.0},        {PropertyValue("nan"), 0.0},       {PropertyValue("1e999"), 0.0},
      {PropertyValue(true), 1.0},         {PropertyValue(), 0.0},            {PropertyValue(PropertyArray{}), 0.0},
  };
  // Leading space and a sign are accepted and trailing text is ignored, so " 29.97 fps" reads
  // 29.97. Text without a leading number, infinity, NaN and out-of-range values read 0. true reads
  // 1, while a none value and an array read 0.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(c.value.doubleValue(), c.expected) << c.value.description();
  }
}

TEST(PropertyValueTest, BoolValueFollowsTheBooleanReadingRule) {
  const struct {
    PropertyValue value;
    bool expected;
  } cases[] = {
      {PropertyValue(true), true},  {PropertyValue(false), false}, {PropertyValue(1), true},
      {PropertyValue(0), false},    {PropertyValue(0.5), true},    {PropertyValue("YES"), true},
      {PropertyValue("true"), true}, {PropertyValue("no"), false}, {PropertyValue("2"), true},
      {PropertyValue("0"), false},  {PropertyValue("x"), false},   {PropertyValue(), false},
  };
  // Numbers are true when nonzero, so 0.5 is true. "YES", "true" and "2" read true, while "0",
  // "no", "x" and a none value read false.
  for (const auto& c : cases) {
    EXPECT_EQ(c.value.boolValue(), c.expected) << c.value.description();
  }
}

TEST(PropertyValueTest, StringComparisonNeverMatchesNumbers) {
  EXPECT_TRUE(PropertyValue("1").isEqualToString("1"));
  // A number never equals a string, even when the number's text would match.
  EXPECT_FALSE(PropertyValue(1).isEqualToString("1"));
  EXPECT_FALSE(PropertyValue(1.0).isEqualToString("1"));
  EXPECT_FALSE(PropertyValue().isEqualToString(""));
  // No trimming: a trailing space makes the strings differ.
  EXPECT_FALSE(PropertyValue("dark_theme ").isEqualToString("dark_theme"));
  EXPECT_TRUE(PropertyValue(1) == PropertyValue(1.0));
  // == compares by value across int, double and bool, but a string and a number are never equal.
  EXPECT_TRUE(PropertyValue(true) == PropertyValue(1));
  EXPECT_FALSE(PropertyValue("1") == PropertyValue(1));
}

TEST(PropertyValueTest, XmlRoundTripKeepsEveryType) {
  PropertyDictionary dictionary{
      {"bool", PropertyValue(true)},
      {"int", PropertyValue(int64_t{44100})},
      {"negative", PropertyValue(int64_t{-90})},
      {"real", PropertyValue(29.97)},
      {"markup", PropertyValue("<a & \"b\"> ü 🎬")},
      {"date", PropertyValue(PropertyDate(std::chrono::seconds(1765617191)))},
      {"data", PropertyValue(PropertyData{0, 1, 2, 255})},
      {"array", PropertyValue(PropertyArray{PropertyValue("0"), PropertyValue(1)})},
      {"nested", PropertyValue(PropertyDictionary{{"k", PropertyValue("v")}})},
  };
  const std::string xml = propertyListToXml(PropertyValue(dictionary));
  auto back = propertyListFromBytes(xml);
  ASSERT_TRUE(back.has_value());
  ASSERT_NE(back->asDictionary(), nullptr);
  for (const auto& [key, value] : dictionary) {
    const PropertyValue* read = findValue(*back->asDictionary(), key);
    ASSERT_NE(read, nullptr) << key;
    // The type is checked as well, because == alone would accept an int read back as a real.
    EXPECT_EQ(read->type(), value.type()) << key;
    EXPECT_TRUE(*read == value) << key << ": " << read->description() << " vs " << value.description();
  }
}

TEST(PropertyValueTest, GarbageIsNotAPropertyList) {
  for (const std::string& bytes : {std::string(), std::string("not a plist"), std::string("<plist><dict><key>a"),
                                  std::string("bplist00\x01\x02", 10)}) {
    // Empty input, plain text, unclosed XML and ten bytes that open like a binary property list
    // but stop there must all be refused.
    EXPECT_FALSE(propertyListFromBytes(bytes).has_value()) << bytes;
  }
}

TEST(PropertyValueTest, QVariantRoundTripKeepsTypesThatReadersDistinguish) {
  const PropertyValue values[] = {
      PropertyValue(true), PropertyValue(size_t{30}), PropertyValue(29.97), PropertyValue("1"),
      PropertyValue(PropertyDate(std::chrono::milliseconds(1765617191123))), PropertyValue(PropertyData{1, 2}),
      PropertyValue(PropertyArray{PropertyValue("0"), PropertyValue(2)}),
      PropertyValue(PropertyDictionary{{"Key", PropertyValue("fps_value")}, {"DefaultValue", PropertyValue(30)}}),
  };
  for (const auto& value : values) {
    const PropertyValue back = fromQVariant(toQVariant(value));
    // Checked separately since == would accept, for example, a whole number returned as a double.
    EXPECT_EQ(back.type(), value.type()) << value.description();
    EXPECT_TRUE(back == value) << value.description();
  }
  EXPECT_TRUE(fromQVariant(QVariant()).isNone());
  // The string "1" stays a string and the number 1 a number.
  EXPECT_TRUE(fromQVariant(QVariant(QStringLiteral("1"))).isEqualToString("1"));
  // The integer 1 arriving through QVariant stays a number and so never matches the string "1".
  EXPECT_FALSE(fromQVariant(QVariant(1)).isEqualToString("1"));
}
