// VetraIncome*: the game's side of the income recorder.
#include "vetra.h"
#include "vetra/income/income_recorder.h"

extern "C" {

VETRA_API int VetraIncome(int event, const char* /*unused*/) { return g_IncomeRecorder.Report(event); }
VETRA_API bool VetraIncomeOpen(void) { return g_IncomeRecorder.OpenLog(); }
VETRA_API bool VetraIncomeClose(void) { return g_IncomeRecorder.CloseLog(); }

}  // extern "C"
