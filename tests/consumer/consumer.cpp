// Uses the installed vekman and vetra from C++: the headers compile as C++
// and the exports link with C names.  The same facts as the C program,
// read through C++.
#include <cstdio>
#include <string>

#include "vekman.h"
#include "vetra.h"

int main() {
  struct Check {
    bool ok;
    const char* what;
  };
  const Check checks[] = {
      {Vek_GetState() <= VEK_STATE_OPENING, "vekman: no exchange cycle before Vek_Init"},
      {!Vek_IsEnable(), "vekman: inputs not enabled before Vek_Init"},
      {Vek_GetCardState() == VEK_CARD_NONE, "vekman: no card before Vek_Init"},
      {Vetra_GetState() == VETRA_STATE_IDLE, "vetra: service controller idle"},
      {std::string(Vetra_StoreName() ? Vetra_StoreName() : "").size() > 0, "vetra: a store name before attestation"},
      {!Vetra_Attestation(), "vetra: attestation without the digest text fails"},
  };
  int failures = 0;
  for (const Check& c : checks) {
    std::printf("%s: %s\n", c.ok ? "ok" : "FAILED", c.what);
    if (!c.ok) ++failures;
  }
  return failures == 0 ? 0 : 1;
}
