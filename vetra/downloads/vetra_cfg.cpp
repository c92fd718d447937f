#include "vetra/downloads/vetra_cfg.h"

int CVetraCfg::GetCfg() {
  std::lock_guard<std::mutex> lock(mutex_);
  error_ = kErrorNoAnswer;
  state_ = kStateFailed;
  return 0;
}

int32_t CVetraCfg::GetState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

int32_t CVetraCfg::GetError() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

extern "C" {

VETRA_API int VetraCfg_GetCfg(const char* /*unused*/) { return g_Cfg.GetCfg(); }
VETRA_API int VetraCfg_GetState(void) { return g_Cfg.GetState(); }
VETRA_API int VetraCfg_GetError(void) { return g_Cfg.GetError(); }

}  // extern "C"
