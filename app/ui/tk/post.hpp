#pragma once
// The one thread-safe way back to the UI thread.
#include <functional>

namespace quilvane::ui {

// Queues `callback` to run on the UI thread as a zero-delay timer of its event loop.
// Safe from any thread. Callbacks run in the order they were posted (so per posting
// thread too). A post made after the interpreter has shut down is dropped silently;
// a post made before the interpreter exists runs once it does. A callback may run a
// nested event loop (a modal box): later posts still arrive while it waits. An exception
// thrown by the callback is caught and reported on stderr. Callbacks still queued at
// shutdown are destroyed outside the queue's lock, so their captures may post (in vain).
void post(std::function<void()> callback);

// Gives back what the toolkit's library keeps for the calling thread: a post takes its
// wake-up event from a per-thread cache of the library's allocator, which the library
// frees only here, so a thread that posted and ends without it leaves the cache behind
// (about 16 kB a thread). A thread other than the UI thread calls it as its last use of
// the toolkit, just before it ends; on the UI thread it does nothing.
void release_thread_toolkit_state();

}  // namespace quilvane::ui
