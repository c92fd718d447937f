#include "vetra/lan/mission_lan.h"

void CMissionLan::Open(int /*unused*/) { open_.store(true); }

void CMissionLan::Close() { open_.store(false); }
