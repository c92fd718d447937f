// The engine's interfaces that the console hook library meets, as the
// engine's modules hand them out through their exported factory
// `CreateInterface`.  Their virtual operations are called by slot, so the
// order of the declarations below is the contract; the names are ours.
#pragma once

#include <cstddef>

// The factory every engine module exports under the name "CreateInterface":
// the interface of that name, or nullptr; *return_code (when given) is set
// to kInterfaceOk or kInterfaceFailed.
using CreateInterfaceFn = void* (*)(const char* name, int* return_code);
constexpr int kInterfaceOk = 0;
constexpr int kInterfaceFailed = 1;

// Interface names.
constexpr char kGameConsoleInterface[] = "GameConsole003";
constexpr char kEngineClientInterface[] = "VEngineClient012";

// How the engine calls these interfaces.  The Windows engine is built with
// Visual C++: a virtual destructor takes one slot (its deleting
// destructor, called with a flags word, kDestroyFreesMemory set when the
// object's memory goes too), and in 32-bit code a member function with
// fixed arguments is thiscall (this in ecx, the callee pops the arguments)
// while a variadic one is cdecl with this as its first argument.  GCC,
// MinGW's included, gives a virtual destructor two slots (the Itanium
// ABI's complete and deleting destructors), so on Windows the first slot
// is an operation of its own, Destroy, and the interfaces have no C++
// virtual destructor.  A Linux engine is built with GCC and calls the
// destructor slots GCC lays out: there the destructor is a C++ one.
#if defined(_WIN32)
#define ZEF_ENGINE_DESTROY_SLOT 1
#else
#define ZEF_ENGINE_DESTROY_SLOT 0
#endif
#if defined(_WIN32) && defined(__i386__)
#define ZEF_THISCALL __attribute__((thiscall))
#else
#define ZEF_THISCALL
#endif

constexpr unsigned kDestroyFreesMemory = 1;  // bit 0 of Destroy's flags

class IBaseInterface {
 public:
#if ZEF_ENGINE_DESTROY_SLOT
  // 1: destroys the object and, with kDestroyFreesMemory, frees it (the
  // engine's `delete`); returns the object's address.
  virtual void* ZEF_THISCALL Destroy(unsigned flags) = 0;

 protected:
  ~IBaseInterface() = default;
#else
  virtual ~IBaseInterface() = default;  // 1 (two slots)
#endif
};

// Destroys and frees an interface object the way its engine deletes it.
inline void DeleteInterface(IBaseInterface* object) {
#if ZEF_ENGINE_DESTROY_SLOT
  if (object != nullptr) object->Destroy(kDestroyFreesMemory);
#else
  delete object;
#endif
}

// Colour of a line printed in colour (slot 9).
struct ConsoleColour {
  unsigned char red, green, blue, alpha;
};

// The in-game console, from the menu module.
class IGameConsole : public IBaseInterface {
 public:
  virtual void ZEF_THISCALL Show() = 0;                                                  // 2
  virtual void ZEF_THISCALL Setup() = 0;                                                 // 3
  virtual void ZEF_THISCALL Close() = 0;                                                 // 4
  virtual void ZEF_THISCALL ClearText() = 0;                                             // 5
  virtual bool ZEF_THISCALL IsShown() = 0;                                               // 6
  virtual void Print(const char* format, ...) = 0;                                       // 7
  virtual void PrintDeveloper(const char* format, ...) = 0;                              // 8
  virtual void PrintInColour(const ConsoleColour& colour, const char* format, ...) = 0;  // 9
  virtual void ZEF_THISCALL SetParentPanel(unsigned parent) = 0;                         // 10

#if ZEF_ENGINE_DESTROY_SLOT
 protected:
  ~IGameConsole() = default;  // the engine destroys it through Destroy
#endif
};

// The engine's client interface.  Only its eighth operation, which runs a
// command line as if typed into the in-game console, is used here; the
// first seven stand for the engine's other client services.
class IVEngineClient {
 public:
  virtual int ZEF_THISCALL ScreenWidth() = 0;                     // 1
  virtual int ZEF_THISCALL ScreenHeight() = 0;                    // 2
  virtual void ZEF_THISCALL ServerCommand(const char* text) = 0;  // 3
  virtual bool ZEF_THISCALL IsInGame() = 0;                       // 4
  virtual bool ZEF_THISCALL IsConnected() = 0;                    // 5
  virtual float ZEF_THISCALL LastFrameTime() = 0;                 // 6
  virtual int ZEF_THISCALL MaxClients() = 0;                      // 7
  virtual void ZEF_THISCALL ClientCommand(const char* text) = 0;  // 8
};
