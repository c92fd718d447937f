#include "vetra/income/income_recorder.h"

#include "vetra.h"

int CIncomeRecorder::Report(int event) { return event >= kFirstEvent && event <= kLastEvent ? 1 : 0; }

bool CIncomeRecorder::OpenLog() { return false; }

bool CIncomeRecorder::CloseLog() { return false; }

extern "C" {

VETRA_API int VetraIncome(int event, const char* /*unused*/) { return g_IncomeRecorder.Report(event); }
VETRA_API bool VetraIncomeOpen(void) { return g_IncomeRecorder.OpenLog(); }
VETRA_API bool VetraIncomeClose(void) { return g_IncomeRecorder.CloseLog(); }

}  // extern "C"
