#include "vetra/matching/lobby_client.h"

bool CLobbyClient::Start(int32_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
  error_ = -1;
  return false;
}

bool CLobbyClient::IsComplete() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_ == kStateComplete;
}

int32_t CLobbyClient::GetError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}
