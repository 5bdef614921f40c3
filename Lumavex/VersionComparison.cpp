#include "VersionComparison.h"

namespace lumavex {

namespace {

bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// The run of digits starting at `at`, without its leading zeros; `at` moves past the run.
QStringView digitRun(const QString& text, qsizetype& at) {
  while (at < text.size() && text[at] == QLatin1Char('0')) ++at;
  const qsizetype start = at;
  while (at < text.size() && isDigit(text[at])) ++at;
  return QStringView(text).mid(start, at - start);
}

}  // namespace

std::strong_ordering compareVersionsNumerically(const QString& a, const QString& b) {
  qsizetype i = 0;
  qsizetype j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Compared as numbers of any length: without leading zeros, the longer run is the larger
      // number, and runs of the same length compare digit by digit.
      const QStringView left = digitRun(a, i);
      const QStringView right = digitRun(b, j);
      if (left.size() != right.size()) return left.size() <=> right.size();
      if (const int order = left.compare(right); order != 0) return order <=> 0;
      continue;
    }
    if (a[i] != b[j]) return a[i].unicode() <=> b[j].unicode();
    ++i;
    ++j;
  }
  const bool aEnded = i >= a.size();
  const bool bEnded = j >= b.size();
  if (aEnded && bEnded) return std::strong_ordering::equal;
  return aEnded ? std::strong_ordering::less : std::strong_ordering::greater;
}

}  // namespace lumavex
