// CMissionLan: play between the cabinets of one store over the LAN.
//
// Every cabinet broadcasts its own member record and derives the mission
// and battle sessions from what it hears.  One global object, constructed
// at load; the service controller opens it while the library loads and
// closes it at unload.  The game reaches it through the ZEFNET_MissionLan_*
// functions and, opaque, through Vetra_GetMissionLanCtrl.
//
// Not yet in the library: the member table, the transport and the session
// rules.  Open and Close only mark the controller open or closed.
#pragma once

#include <atomic>

class CMissionLan {
 public:
  CMissionLan() = default;
  virtual ~CMissionLan() = default;
  CMissionLan(const CMissionLan&) = delete;
  CMissionLan& operator=(const CMissionLan&) = delete;

  // Makes the cabinet visible on the LAN; the argument is not used.
  void Open(int unused);
  // Stops broadcasting and lets the receive side end.
  void Close();
  bool IsOpen() const { return open_.load(); }
  // Periodic work, called by the card poll thread every 16 ms.  Nothing
  // to do until the session rules are in the library.
  void Update() {}

 private:
  std::atomic<bool> open_{false};
};

// The library's mission LAN controller.
extern CMissionLan g_MissionLan;
