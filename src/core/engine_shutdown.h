#pragma once

namespace qv {

// Stops what the start-up worker built, in order. Runs after the worker has been waited for.
void shutdownEngine();

}  // namespace qv
