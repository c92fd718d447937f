// Every global object of the library, in one translation unit so that the
// order of their construction at load is the order written here; unload
// destroys them in the reverse order.
//
// The mission LAN controller comes before the service controller, whose
// construction opens it; the attestation object before anything that asks
// it for the store's identity.
//
// This is where the library binds the game module's object: the service
// controller, the card poll and the lobby requests are handed the members
// of g_Global they touch (vetra/core/game_fields.h), once, here.
#include "game/gamecab.h"
#include "vetra/core/card_poll.h"
#include "vetra/core/vetra.h"
#include "vetra/downloads/vetra_cfg.h"
#include "vetra/downloads/vetra_news.h"
#include "vetra/http/certify.h"
#include "vetra/income/income_recorder.h"
#include "vetra/lan/mission_lan.h"
#include "vetra/lobby/lobby_xml_reader.h"
#include "vetra/lobby/text_block.h"
#include "vetra/matching/convar.h"
#include "vetra/matching/checkin_client.h"

LobbyServerFields LobbyServerFields::Library() { return LobbyServerFields::Of(g_Global); }

// Constant-initialised, ready before the first constructor below.
CConVar* CConVar::list_head_ = nullptr;

// First here, so destroyed last: frees the lobby text blocks kept for reuse
// once every object that could use one (and every worker thread) is gone.
namespace {
struct TextPoolDrain {
  ~TextPoolDrain() { lobby_text::drain_pool(); }
} g_TextPoolDrain;
}  // namespace

// The lobby server check-in client.
CLobbyClient g_LobbyClient;

// The console variables, each put at the head of the list in turn.  The
// lobby server's address is a fixed private address of the store network.
CConVar vetra_lobby_address("vetra_lobby_address", kLobbyServerDefaultAddress, 0, "Lobby Server URL");
CConVar vetra_lobby_cgi("vetra_lobby_cgi", "ZEF/lobby.php", 0, "Lobby Server CGI");
CConVar vetra_lobby_port("vetra_lobby_port", "80", 0, "Lobby Server Port");
CConVar vetra_alivecheck_address("vetra_alivecheck_address", "localhost", 0, "GameServer Alive Checker IP Address");
CConVar vetra_alivecheck_port("vetra_alivecheck_port", "LOBBY_ALIVECHECK_PORT", 0, "GameServer Alive Checker Port");
CConVar vetra_country("vetra_country", "LOBBY_COUNTRY_JP", 0, "country");
CConVar vetra_version("vetra_version", "0", 0, "version");

// Attestation of the cabinet and the store's identity.
CCertify g_Certify;

// Play between the cabinets of the store.
CMissionLan g_MissionLan;

// The service controller; opens the mission LAN.
CVetra g_Vetra(g_MissionLan, VetraGameFields::Of(g_Global));

// The card poll thread: runs from here on, over the controller and the
// mission LAN; unload stops it before either goes.
CCardPoll g_CardPoll(g_Vetra, g_MissionLan, CardPollFields::Of(g_Global));

// Configuration download.
CVetraCfg g_Cfg(CfgGameFields::Of(g_Global));

// Coin and play reports.
CIncomeRecorder g_IncomeRecorder(IncomeGameFields::Of(g_Global));

// News pictures.
CVetraNews g_News;

// What a lookup of the lobby answer reader that finds nothing stands for.
CLobbyXmlEmptyValue g_XmlEmptyValue;
