// The platform layer's process-wide state and the objects that outlive it.
//
// The settings, the debug capture and sink, the in-process serial ports, the
// real-time clock and the backends' locks live in function-local statics:
// built on first use, destroyed at exit or unload in the reverse order of
// their construction.  A library object that runs threads MUST call
// construct_shared_state() in its constructor, before it starts any: the
// platform's state is then complete before the object is, and so is
// destroyed after it, and the threads the object stops in its destructor
// never reach state that is already gone.
#pragma once

namespace plat {

// Builds every piece of the platform's process-wide state now.  Cheap to
// repeat; safe from any thread.
void construct_shared_state();

}  // namespace plat
