/*
 * Converts property values to Qt variants and back, so property-list data can be handed to Qt
 * code. Each function switches on the kind of its input and calls itself for each element of an
 * array or dictionary, so nested values convert to any depth. No state is shared between calls.
 */
#include "PropertyValueQt.h"

#include <QByteArray>
#include <QDateTime>
#include <QVariantList>
#include <QVariantMap>

namespace lumavex {

QVariant toQVariant(const PropertyValue& value) {
  using Type = PropertyValue::Type;
  switch (value.type()) {
    case Type::None:
      return {};
    case Type::Boolean:
      return QVariant(*value.asBoolean());
    case Type::Integer:
      return QVariant::fromValue<qint64>(*value.asInteger());
    case Type::Real:
      return QVariant(*value.asReal());
    case Type::String:
      return QVariant(QString::fromStdString(*value.asString()));
    // duration_cast truncates toward zero, so any precision finer than a millisecond is lost; 1500
    // microseconds become 1 ms.
    case Type::Date: {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(value.asDate()->time_since_epoch()).count();
      return QVariant(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
    }
    case Type::Data: {
      const PropertyData& data = *value.asData();
      return QVariant(QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    }
    case Type::Array: {
      QVariantList list;
      for (const auto& item : *value.asArray()) list.append(toQVariant(item));
      return list;
    }
    case Type::Dictionary: {
      QVariantMap map;
      for (const auto& [key, item] : *value.asDictionary()) map.insert(QString::fromStdString(key), toQVariant(item));
      return map;
    }
  }
  // Reached only for a type value outside the listed enumerators; it yields an invalid variant,
  // the same as None.
  return {};
}

PropertyValue fromQVariant(const QVariant& variant) {
  switch (variant.typeId()) {
    case QMetaType::Bool:
      return PropertyValue(variant.toBool());
    // Every integer width, signed or unsigned, is read through toLongLong into the one 64-bit
    // integer kind.
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
      return PropertyValue(variant.toLongLong());
    case QMetaType::Double:
    // A float widens to double.
    case QMetaType::Float:
      return PropertyValue(variant.toDouble());
    case QMetaType::QString:
      return PropertyValue(variant.toString().toStdString());
    case QMetaType::QDateTime:
      return PropertyValue(PropertyDate(std::chrono::milliseconds(variant.toDateTime().toMSecsSinceEpoch())));
    case QMetaType::QByteArray: {
      const QByteArray bytes = variant.toByteArray();
      return PropertyValue(PropertyData(bytes.begin(), bytes.end()));
    }
    case QMetaType::QVariantList:
    // A string list goes through toList, so each element becomes a String value inside an array.
    case QMetaType::QStringList: {
      PropertyArray array;
      for (const QVariant& item : variant.toList()) array.push_back(fromQVariant(item));
      return PropertyValue(std::move(array));
    }
    case QMetaType::QVariantMap: {
      PropertyDictionary dictionary;
      const QVariantMap map = variant.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) dictionary[it.key().toStdString()] = fromQVariant(it.value());
      return PropertyValue(std::move(dictionary));
    }
    // Any other variant type, including an invalid variant, becomes None.
    default:
      return {};
  }
}

}  // namespace lumavex
