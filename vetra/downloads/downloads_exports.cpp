// VetraCfg_* and VetraNews_*: the game's side of the configuration
// download and the news pictures.
#include "vetra.h"
#include "vetra/downloads/vetra_cfg.h"
#include "vetra/downloads/vetra_news.h"

extern "C" {

VETRA_API int VetraCfg_GetCfg(const char* /*unused*/) { return g_Cfg.GetCfg(); }
VETRA_API int VetraCfg_GetState(void) { return g_Cfg.GetState(); }
VETRA_API int VetraCfg_GetError(void) { return g_Cfg.GetError(); }

VETRA_API int VetraNews_GetImage(const char* directory) { return g_News.GetImage(directory); }
VETRA_API int VetraNews_GetState(void) { return g_News.GetState(); }
VETRA_API int VetraNews_GetError(void) { return g_News.GetError(); }

}  // extern "C"
