/* Uses the installed vekman and vetra from C, before anything is started:
 * no exchange cycle has run, no card is in, the service controller idles, and
 * attestation without the service's digest text fails at once, sending
 * nothing.  Exits 0 when every check holds. */
#include <stdio.h>

#include "vekman.h"
#include "vetra.h"

static int failures;

static void check(int ok, const char* what) {
  printf("%s: %s\n", ok ? "ok" : "FAILED", what);
  if (!ok) ++failures;
}

int main(void) {
  check(Vek_GetState() <= VEK_STATE_OPENING, "vekman: no exchange cycle before Vek_Init");
  check(!Vek_IsEnable(), "vekman: inputs not enabled before Vek_Init");
  check(Vek_GetCardState() == VEK_CARD_NONE, "vekman: no card before Vek_Init");
  check(Vetra_GetState() == VETRA_STATE_IDLE, "vetra: service controller idle");
  check(Vetra_StoreName() != NULL && Vetra_StoreName()[0] != '\0', "vetra: a store name before attestation");
  check(!Vetra_Attestation(), "vetra: attestation without the digest text fails");
  return failures == 0 ? 0 : 1;
}
