// Finishing the engine's work when a program quits: a recording under way is stopped, finished
// and exported under its name, and an armed session is wound down, so quitting never loses what
// was recorded. Main thread, after the application's event loop has returned (the merge and the
// export result need the main queue, which this runs again until the engine is done).
#pragma once

namespace lumavex {

// Returns once the engine is idle and no export runs. Does nothing when it already is.
void finishRecordingBeforeExit();

}  // namespace lumavex
