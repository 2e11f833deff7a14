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

}  // namespace quilvane::ui
