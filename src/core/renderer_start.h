#pragma once
// The renderer's start on the engine window, as the start-up road takes it.

namespace qv {

struct WindowRecord;

// Sets the renderer up on the window. When it cannot display, the reason is logged and
// shown in the "QVE Graphics Error" box, and false tells the road to end the process with
// exit code 1: a game that cannot be shown has not run.
bool startRenderer(WindowRecord& record);

}  // namespace qv
