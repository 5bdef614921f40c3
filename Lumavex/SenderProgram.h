// Where this installation's mirroring sender, lumavex-mirror, is: the one lookup that the app
// ("Mirror This Screen") and lumavex-cli (the demo, recording the screen) share, so that both
// start the sender that belongs to them and never another one found along PATH.
#pragma once

#include <QString>

namespace lumavex {

// The sender program beside the program in applicationDirectory: side by side in an installed
// tree (bin/lumavex, bin/lumavex-cli, bin/lumavex-mirror) or in the build tree
// (build/Lumavex/lumavex, build/Tools/lumavex-cli/lumavex-cli and
// build/Tools/lumavex-mirror/lumavex-mirror). Its canonical path; empty when it is in neither place.
QString mirrorSenderProgram(const QString& applicationDirectory);

}  // namespace lumavex
