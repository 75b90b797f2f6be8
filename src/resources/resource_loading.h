#pragma once
// Loading, references and dependencies. Records load themselves when first referenced and
// unload when nothing needs them; a pool of loader threads fed from one queue decides for
// each queued record whether to load or to unload it. The lock order is written once, in
// resource_registry.h.
//
// A record is needed when something outside the link graph holds it (its count exceeds
// its number of dependants), when a record that links to it is needed, or when another
// record links to it hard. Loader threads load needed records and unload unneeded ones.

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "resources/resource_registry.h"

namespace qv {

// Guards every record's count, its three dependency sets and the need tests. A record's
// state and data change under its own mutex, taken while this one is held.
extern std::mutex resourceMutex;

// On while the resource system runs. Handles and engine holds count references only
// while it is on, so objects collected after shutdown began change nothing.
extern std::atomic<bool> resourcesOnline;

// One loader thread per processor, from 1 to 64.
int loaderThreadCountFor(int processorCount);

// Start-up: the loader threads, the completion hook (update list, order 0), the line
// naming their number, then resourcesOnline. The last step of a complete start-up.
void startResourceSystem();
// The same without the hook and the line, with a chosen number of threads (tests, tools).
void startResourceLoaders(int threadCount);

// Shutdown, after Lua is closed: drops every reference from outside the link graph,
// drains the queues, joins the loader threads, reports every record still not unloaded
// by kind and name, and destroys the registry. Does nothing when the system never ran.
void stopResourceSystem();

// One reference more; when the record was held only through links until now, it (and
// whatever it holds only through links) is queued so a loader thread can load it.
void takeResourceReference(Resource* record);
// One reference less; the caller holds resourceMutex. A release that would take the count
// below the number of links holding it logs the kind and " res underflow" instead.
void releaseResource(Resource* record);
// releaseResource under its own lock.
void releaseResourceReference(Resource* record);

// Appends the record to the load queue and wakes one loader thread.
void queueResource(Resource* record);

// Links from a loader. A soft link keeps the dependency referenced while the owner is
// loaded; the owner does not wait.
void addDependency(Resource* owner, Resource* dependency);
// A hard link also loads the dependency before returning (on this thread when nobody else
// is loading it) and keeps it alive until the owner's data has been freed. A link that
// closes a hard cycle is kept but not waited for.
void addHardDependency(Resource* owner, Resource* dependency, bool hard = true);

// The file key a record of that kind loads from: the kind's key function over the key
// input, hashed. qvpack proves with it that a name a game refers to has its file.
std::string resourceFileKey(const ResourceKind& kind, Resource* record);

// Loads on the calling thread: key, loader, then the finish queue or the stored data.
void loadResource(Resource* record);
// Stores loaded data, or frees it at once when the record became unneeded meanwhile.
void finishResourceLoad(Resource* record, void* data);
// Update hook (order 0): runs the finishers of loads waiting for the game thread.
void finishLoadedResources();

// A stop request while the shutdown drains the resource system, or before: from then on the
// drain's loads not yet started fail at once, and kinds that render piece after piece (a
// map's chunk images) render no more. True when the drain is at work now. Any thread.
bool stopResourceDrain();
// Whether the drain has been cut (false while the resource system runs).
bool resourceDrainCut();

// Every loader thread waits, and neither the load queue nor the finish step holds work.
bool resourceSystemIdle();

// The key input of a record: its canonical name up to the first "{", after the kind's
// folder unless the name starts with "*".
std::string resourceKeyInput(const Resource& record, const std::string& folder);
// The same from a canonical name (splitResourceName's result): writers of game archives
// key their files through it, so a packed file has the key the engine looks up.
std::string resourceKeyInput(std::string_view canonicalName, std::string_view folder);

}  // namespace qv
