// The card flow status: what the card poll thread last made of the card
// reader and the service state, for the game (ZEFNET_GetState).
//
// Not yet in the library: the card poll thread itself.  Until it runs,
// the status stays where it starts or where ZEFNET_ClearState put it: 0.
#pragma once

#include <atomic>
#include <cstdint>

class CCardPoll {
 public:
  // Constant-initialised: ready before any constructor of the library runs.
  constexpr CCardPoll() = default;
  CCardPoll(const CCardPoll&) = delete;
  CCardPoll& operator=(const CCardPoll&) = delete;

  int32_t GetStatus() const { return status_.load(); }
  // The next cycle of the poll thread writes it again.
  void ClearStatus() { status_.store(0); }

 private:
  std::atomic<int32_t> status_{0};
};

extern CCardPoll g_CardPoll;
