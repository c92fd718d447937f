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

class IBaseInterface {
 public:
  virtual ~IBaseInterface() = default;  // 1
};

// Colour of a line printed in colour (slot 9).
struct ConsoleColour {
  unsigned char red, green, blue, alpha;
};

// The in-game console, from the menu module.
class IGameConsole : public IBaseInterface {
 public:
  virtual void Show() = 0;                                                               // 2
  virtual void Setup() = 0;                                                              // 3
  virtual void Close() = 0;                                                              // 4
  virtual void ClearText() = 0;                                                          // 5
  virtual bool IsShown() = 0;                                                            // 6
  virtual void Print(const char* format, ...) = 0;                                       // 7
  virtual void PrintDeveloper(const char* format, ...) = 0;                              // 8
  virtual void PrintInColour(const ConsoleColour& colour, const char* format, ...) = 0;  // 9
  virtual void SetParentPanel(unsigned parent) = 0;                                      // 10
};

// The engine's client interface.  Only its eighth operation, which runs a
// command line as if typed into the in-game console, is used here; the
// first seven stand for the engine's other client services.
class IVEngineClient {
 public:
  virtual int ScreenWidth() = 0;                     // 1
  virtual int ScreenHeight() = 0;                    // 2
  virtual void ServerCommand(const char* text) = 0;  // 3
  virtual bool IsInGame() = 0;                       // 4
  virtual bool IsConnected() = 0;                    // 5
  virtual float LastFrameTime() = 0;                 // 6
  virtual int MaxClients() = 0;                      // 7
  virtual void ClientCommand(const char* text) = 0;  // 8
};
