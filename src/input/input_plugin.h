#pragma once
// Joins the input subsystem to the engine's loops and takes it apart at exit.

namespace qv {

// Fills the event loop's and the game loop's input entry points. During start-up,
// before the game thread runs.
void plugInputSubsystem();

// Frees every source, mapping, transform and player and forgets the devices' tables,
// once no thread uses input any more (the Lua state may be closed already: its
// references are forgotten, not released). Also gives tests a fresh subsystem.
void resetInput();

}  // namespace qv
