// Conversions between PropertyValue and QVariant for the Qt side (settings kit, JSON, D-Bus).
// Functions only; any thread.
#pragma once

#include <QVariant>

#include "PropertyValue.h"

namespace lumavex {

// Booleans, integers, reals and strings map to their QVariant types; dates to QDateTime (UTC);
// data to QByteArray; arrays to QVariantList; dictionaries to QVariantMap; None to an invalid
// QVariant.
QVariant toQVariant(const PropertyValue& value);
// The reverse; QVariant types without a counterpart become None.
PropertyValue fromQVariant(const QVariant& variant);

}  // namespace lumavex
