// The day's page for a person: one HTML file with nothing fetched from the
// network (the style inline, no scripts), a timeline per cabinet (boots,
// visits, logins and plays, coins, the slow commands, the faults injected
// on its board and by the conductor) and the ledger as a table.
#pragma once

#include <string>
#include <vector>

#include "ledger.h"

namespace storesim {

// The page as text; day_ms is the planned length of the day.
std::string report_html(const DayRecords& day, const std::vector<LedgerLine>& ledger, int64_t day_ms);
// Writes it to path; false when the file could not be written whole.
bool write_report(const std::string& path, const DayRecords& day, const std::vector<LedgerLine>& ledger,
                  int64_t day_ms);

}  // namespace storesim
