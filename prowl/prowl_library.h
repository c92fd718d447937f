// What prowl does once loaded into the game process.
//
// Loading (attach): the library-opening functions of the loader are hooked
// (see loader.h), the extended form first; each step only if the one before
// succeeded.
//
// When the engine opens its menu module (a library whose name contains
// "menushell"), before the open goes on:
//   1. the console is opened, titled "Debug Console", and the console input
//      thread starts (both once per process);
//   2. the menu module is opened and its "CreateInterface" looked up; the
//      factory is hooked so that a request for "GameConsole003" returns a
//      new prowl Console, and every other request goes to the real factory;
//   3. the engine client interface "VEngineClient012" is taken from the
//      engine's main module, for the input thread.
// Failures are shown as messages and the open goes on regardless, so the
// game runs without the console.
#pragma once

#include <atomic>

#include "game/engine_interfaces.h"
#include "prowl/console_input.h"
#include "platform/console_window.h"
#include "prowl/hook.h"

namespace prowl {

class CProwl {
 public:
  CProwl(CHookTable& hooks, ConsoleWindow& console);
  // Stops the console input thread.  The hooks are the table's: its owner
  // takes them out (first, so no call enters this object while it goes).
  ~CProwl();
  CProwl(const CProwl&) = delete;
  CProwl& operator=(const CProwl&) = delete;

  // Hooks the loader; false when a step failed.  At most one CProwl is
  // attached at a time (the replacements reach it through a global).
  bool attach();

  // The menu module steps for a library about to be opened.
  void on_open(const char* name);

  // The replacement factory's work.
  void* create_interface(const char* name, int* return_code);

 private:
  CHookTable& hooks_;
  ConsoleWindow& console_;
  std::atomic<IVEngineClient*> client_{nullptr};
  std::atomic<void*> real_create_interface_{nullptr};
  CConsoleInput input_;
};

}  // namespace prowl
