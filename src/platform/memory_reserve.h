#pragma once
// Room kept back for the end of a run that ran out of memory. A script that leaks fills
// the process's address space; what the end then needs (the scripts' Deactivated, the
// loader threads that release the resources as Lua closes, the software driver's own
// bookkeeping when a pipeline is destroyed, the queued saves) finds none, and the driver
// crashes where an allocation fails. The game thread holds this reserve from its start
// and lets it go when it ends the run for memory.

namespace qv {

// Maps the reserve (untouched, so it costs address space and commit charge, not pages).
// Game thread, at its start; nothing when it cannot be had.
void holdMemoryReserve();

// Unmaps the reserve, once; later calls do nothing.
void releaseMemoryReserve();

}  // namespace qv
