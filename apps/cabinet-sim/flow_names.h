// The card flow statuses of ZEFNET_GetState by name: the header's name and
// the words a game would show the player, for the simulator's scripted road
// and its terminal cabinet alike.
#pragma once

#include "vetra.h"

namespace cabsim {

struct FlowName {
  int status;
  const char* name;   // the header's name, without VETRA_CARD_FLOW_
  const char* words;  // what the game would tell the player
};

inline constexpr FlowName kFlowNames[] = {
    {VETRA_CARD_FLOW_NONE, "NONE", "card in, nothing running"},
    {VETRA_CARD_FLOW_NO_CARD, "NO_CARD", "no card"},
    {VETRA_CARD_FLOW_DRAWING_IN, "DRAWING_IN", "drawing the card in"},
    {VETRA_CARD_FLOW_EJECTING, "EJECTING", "ejecting the card"},
    {VETRA_CARD_FLOW_READING_CARD, "READING_CARD", "reading the card"},
    {VETRA_CARD_FLOW_LOGIN, "LOGIN", "logging in"},
    {VETRA_CARD_FLOW_READING_PLAYER, "READING_PLAYER", "reading the player's data"},
    {VETRA_CARD_FLOW_REGISTERING, "REGISTERING", "registering"},
    {VETRA_CARD_FLOW_UPDATING, "UPDATING", "storing the results"},
    {VETRA_CARD_FLOW_CARD_UPDATE, "CARD_UPDATE", "moving the account"},
    {VETRA_CARD_FLOW_PLAYER_READY, "PLAYER_READY", "player ready"},
    {VETRA_CARD_FLOW_REGISTERED, "REGISTERED", "registered"},
    {VETRA_CARD_FLOW_UPDATED, "UPDATED", "results stored"},
    {VETRA_CARD_FLOW_CARD_UPDATED, "CARD_UPDATED", "account moved"},
    {VETRA_CARD_FLOW_CARD_UNKNOWN, "CARD_UNKNOWN", "card not registered"},
    {VETRA_CARD_FLOW_CARD_REFUSED, "CARD_REFUSED", "card refused"},
    {VETRA_CARD_FLOW_NO_USES_LEFT, "NO_USES_LEFT", "no card uses left"},
    {VETRA_CARD_FLOW_CARD_STATUS_3, "CARD_STATUS_3", "card expired"},
    {VETRA_CARD_FLOW_CARD_ERROR, "CARD_ERROR", "card error: foreign card or reader fault"},
    {VETRA_CARD_FLOW_COMMUNICATION, "COMMUNICATION", "network error"},
    {VETRA_CARD_FLOW_CARD_STATUS_4, "CARD_STATUS_4", "card of an old kind"},
};

inline const FlowName& flow_name(int status) {
  static const FlowName unknown = {0, "?", "?"};
  for (const FlowName& f : kFlowNames) {
    if (f.status == status) return f;
  }
  return unknown;
}

}  // namespace cabsim
