// Screens of the storyboard "Main" whose classes are built on other branches and not merged yet.
// The storyboard refuses them until they are registered, so the tests that would open them
// leave them out. This is the one list: empty it as those screens arrive.
#pragma once

#include <QString>

#include <set>

namespace lumavex::testing {

inline const std::set<QString> kScenesExpectedMissing = {
};

inline bool sceneExpectedMissing(const QString& identifier) { return kScenesExpectedMissing.count(identifier) != 0; }

}  // namespace lumavex::testing
