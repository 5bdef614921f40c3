// The numeric comparison of build versions: how the update check decides that a build is newer.
// Pure function; any thread.
//
// The two strings are compared from the start. Each maximal run of decimal digits (0-9) is
// compared with the run at the same place in the other string by its numeric value, however long
// it is ("010" equals "10"); every other character is compared by its character code (UTF-16),
// as is a digit against a non-digit. The first difference decides. When one string ends while
// everything compared so far was equal, the shorter string is the smaller:
//   "9" < "10", "1.9" < "1.10", "2" < "2.0", "1.2a" < "1.2b".
#pragma once

#include <QString>

#include <compare>

namespace lumavex {

std::strong_ordering compareVersionsNumerically(const QString& a, const QString& b);

}  // namespace lumavex
