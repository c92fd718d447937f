// The one background thread of a request object (the check-in client, the
// configuration download, the news pictures): a request starts it unless it
// runs already, the game polls the object's state, and unload waits for it.
//
// The owner keeps its own "running" flag and its lock; this class holds the
// thread and the three things every such owner does with it the same way:
// start a new one (after joining one that has ended), wait for it outside
// the owner's lock, and let it go at process exit, where the OS has ended
// it already and joining would wait for ever.
#pragma once

#include <functional>
#include <mutex>
#include <thread>

class CWorkerThread {
 public:
  CWorkerThread() = default;
  // The owner joins the thread (Join) or lets it go (ReleaseAtExit) in its
  // own destructor; a thread still joinable here is let go.
  ~CWorkerThread();
  CWorkerThread(const CWorkerThread&) = delete;
  CWorkerThread& operator=(const CWorkerThread&) = delete;

  // Under the owner's lock, when the owner's flag says no thread runs:
  // joins the thread that ended (at once), then runs body on a new thread.
  // false when no thread could be started.
  bool Start(std::function<void()> body);

  // Waits for the thread to end.  owner_lock is the lock Start is called
  // under: the thread is taken out under it and joined outside it, so the
  // thread can take the lock on its way out.  Not from the thread itself.
  void Join(std::mutex& owner_lock);

  // At process exit the OS has ended the thread: lets it go and answers
  // true; otherwise false and nothing changes.
  bool ReleaseAtExit();

 private:
  std::thread thread_;
};
