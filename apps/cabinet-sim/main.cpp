// cabinet-sim: a whole cabinet in one process.
//
// Starts a simulated JVS bus (the main I/O board with its card slot, plus a
// second board), registers it as the cabinet's COM2 and runs vekman through
// its exports the way the game does: enumeration, a few input cycles, a card
// drawn in and read, the card pushed out, the watchdog fed.  Then the
// network side: a simulated operator service on a loopback address, the
// cabinet's attestation through vetra's exports, the store's name and
// address, the store's news image, and the road of a player card: the
// attract display's rankings and event, a known card's login and story play
// with its results stored, a new card's registration.  The simulated lobby
// keeps its accounts and records in a database file, so the next run shows
// what this one stored.  Exits 0 when the script ran through, 1 when a step
// did not happen.
//
//   cabinet-sim                   the scripted run
//   cabinet-sim --interactive     keys move switches, coins and the card
//   cabinet-sim --sniff           print every JVS frame as hex
//   cabinet-sim --jvs-board       the same road against jvs-board in another
//                                 process, over a pseudo-terminal: the
//                                 library's real serial backend at work
//   cabinet-sim --lobby-db PATH   the lobby's database (default sim-lobby.db
//                                 in the state folder; delete it to start
//                                 from an empty lobby)
//   cabinet-sim --state-dir DIR   the state folder (default
//                                 $XDG_STATE_HOME/zef-cabinet-sim, else
//                                 ~/.local/state/zef-cabinet-sim)
//   cabinet-sim --here            the current directory is the state folder
//   cabinet-sim --lan [--lan-seconds N]
//                                 only the store LAN: the cabinet enters
//                                 mission mode on the host's address and
//                                 prints its session view every second
//                                 (lan_cabinet.h), until stopped or for N s
//
// The simulation runs in its state folder (state_folder.h): the lobby's
// database, the news image in zef/news/ as on the cabinet, cabinet.ini.
// Attestation and news always use port 80, so the service listens on port
// 80 of 127.0.0.8: run as root, or in a user and network namespace of its
// own where port 80 is free (scripts/run.sh does that for a user).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <getopt.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <filesystem>
#include <fstream>

#include "apps/common/option_error.h"
#include "game/gamecab.h"
#include "platform/codepage.h"
#include "platform/debug.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/socket.h"
#include "sim/checkin/checkin_service.h"
#include "sim/rawhttp/file_server.h"
#include "sim/jvs/jvs_bus.h"
#include "sim/service/lobby_store.h"
#include "sim/service/operator_service.h"
#include "sim/service/sample_pictures.h"
#include "vekman.h"
#include "vekman/library.h"
#include "vetra.h"
#include "cabinet_board.h"
#include "card_road.h"
#include "sim/jvs/board/board_process.h"
#include "lan_cabinet.h"
#include "state_folder.h"
#include "terminal_cabinet.h"

#ifndef ZEF_VERSION
#define ZEF_VERSION "unknown"
#endif

namespace {

using cabsim::CabinetBoard;

std::atomic<int> g_frames{0};
std::atomic<int> g_last_error{0};
void on_frame(int) { g_frames.fetch_add(1); }
void on_error(int state) { g_last_error.store(state); }

bool wait_for(const std::function<bool()>& pred, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return pred();
}

void wait_frames(int n) {
  const int target = g_frames.load() + n;
  wait_for([&] { return g_frames.load() >= target; }, 2000);
}

bool step(bool ok, const char* what) {
  cabsim::step(ok, what);
  if (!ok) std::printf("  link state %d, card state %d\n", Vek_GetState(), Vek_GetCardState());
  return ok;
}

const char* feature_name(int code) {
  switch (code) {
    case 0x01: return "switch inputs";
    case 0x02: return "coin inputs";
    case 0x03: return "analog inputs";
    case 0x04: return "rotary inputs";
    case 0x05: return "keycode input";
    case 0x06: return "screen position";
    case 0x07: return "misc switch inputs";
    case 0x10: return "card system";
    case 0x11: return "medal hopper";
    case 0x12: return "general outputs";
    case 0x13: return "analog outputs";
    case 0x14: return "character output";
    case 0x15: return "backup";
    default: return "unknown";
  }
}

void print_enumeration() {
  const auto& link = vek::library().link;
  std::printf("JVS bus: %d node(s)\n", link.node_count());
  for (int n = 1; n <= link.node_count(); ++n) {
    const vek::NodeInfo& info = link.node_info(n);
    std::printf("  node %d: %s\n", n, plat::cp932_to_utf8(info.identification).c_str());
    std::printf("    command format rev %d.%d, JVS rev %d.%d, communication version %d.%d\n",
                info.command_revision >> 4, info.command_revision & 15, info.jvs_revision >> 4, info.jvs_revision & 15,
                info.comm_version >> 4, info.comm_version & 15);
    for (int code = 1; code < 32; ++code) {
      const uint8_t* f = info.features[code];
      if (f[0] == 0) continue;
      std::printf("    feature %02X %-18s %3d %3d %3d\n", code, feature_name(code), f[1], f[2], f[3]);
    }
  }
}

void print_inputs(const char* label) {
  AnalogVol vol{};
  Vek_GetStick(&vol);
  std::printf("  %-22s sw %08X  test %s  coin %d/%d  stick %+.2f %+.2f %+.2f %+.2f  vol %d%%  rotary %d\n", label,
              Vek_GetSwRaw(1, 0xFFFFFFFF), Vek_GetSw(2) ? "on " : "off", Vek_GetCoin(0), Vek_GetCoin(1),
              vol.axis[0] + 0.0f, vol.axis[1] + 0.0f, vol.axis[2] + 0.0f, vol.axis[3] + 0.0f, Vek_GetMasterVolume(),
              Vek_GetRE_Raw());
}

int scripted(CabinetBoard& board) {
  bool ok = true;
  ok &= step(wait_for([] { return Vek_IsEnable(); }, 15000), "bus reset, addresses, identification");
  if (!ok) return 1;
  print_enumeration();

  // Stick calibration as the calibration tool would store it.
  AnalogVol limits{};
  const uint16_t pairs[8] = {0x1000, 0xF000, 0x1000, 0xF000, 0xF000, 0x1000, 0xF000, 0x1000};
  std::memcpy(limits.limit, pairs, sizeof pairs);
  Vek_SetStickLimit(&limits);

  std::printf("inputs:\n");
  struct Frame {
    const char* label;
    uint32_t switches;
    uint16_t coins;
    uint16_t stick;
    uint16_t volume;
  };
  const Frame frames[] = {
      {"idle", 0x00000000, 0, 0x8000, 0x8000},
      {"start pressed", 0x00100000, 0, 0x8000, 0x8000},
      {"coin in, stick up", 0x00000000, 1, 0xF000, 0x4000},
      {"test switch", 0x80000000, 2, 0x1000, 0x0000},
  };
  for (const auto& f : frames) {
    board.set_switch_word(f.switches);
    board.set_coin(1, f.coins);
    for (int ch = 2; ch <= 5; ++ch) board.set_analog(ch, f.stick);
    board.set_analog(7, f.volume);
    board.set_analog(8, static_cast<uint16_t>(f.coins * 300));
    wait_frames(3);
    print_inputs(f.label);
  }

  std::printf("outputs:\n");
  Vek_SoundMuteOff();
  Vek_SetLockout(false);
  Vek_SetStartLED(true);
  Vek_SetLED(0, 63, 32, 0);
  wait_frames(3);
  const uint16_t outputs = board.output_word();
  const std::array<uint16_t, 6> lamps = board.analog_outputs();
  std::printf("  board output word %04X, lamp 0 %u %u %u\n", outputs, lamps[0], lamps[1], lamps[2]);
  ok &= step((outputs & 0x4440) == 0x4440, "sound on, coins accepted, start lamp");
  Vek_SetCoin(0, 1);
  ok &= step(wait_for([] { return Vek_CheckCoinDec(0); }, 2000) && board.coin_count(1) == 1,
             "coin counter decreased by the board");

  std::printf("card:\n");
  Vek_EnableCardIn();
  board.insert_card("4410000012345678");
  ok &= step(wait_for([] { return Vek_GetCardState() == VEK_CARD_READY; }, 10000), "card drawn in and read");
  unsigned char id[17] = {};
  ok &= step(Vek_GetCardID(id), "card identifier");
  std::printf("  card id %s\n", reinterpret_cast<char*>(id));
  Vek_StartCardOut();
  ok &= step(wait_for([&] { return board.card_at_mouth(); }, 5000), "card pushed out");
  board.take_card();
  ok &= step(wait_for([] { return Vek_GetCardState() == VEK_CARD_NONE; }, 2000), "card taken");

  std::printf("watchdog:\n");
  Vek_EnableWDT();
  for (int i = 0; i < 20; ++i) {
    Vek_CountWDT();
    wait_frames(1);
  }
  ok &= step(Vek_GetState() > 0, "watchdog fed, bus still running");
  ok &= step(g_last_error.load() == 0, "no link error reported");
  return ok ? 0 : 1;
}

// The network side: attestation with the simulated operator service, the
// store's identity, the news image, then the card road on the lobby kept in
// lobby_db.
// The services around the game: the lobby check-in, income reports, and
// the rotating news pictures from a news server of their own (port 80 of
// 127.0.0.9).
bool network_services(svcsim::OperatorService& service) {
  bool ok = true;
  std::printf("lobby check-in:\n");
  checkinsim::CheckinService checkin;
  checkin.set_checkin_answer("127.0.0.8:27015,1");
  ok &= step(checkin.start(plat::kIpv4Loopback, 0), "check-in program listening");
  plat::override_setting("convar.vetra_lobby_address", "127.0.0.1");
  plat::override_setting("convar.vetra_lobby_port", std::to_string(checkin.port()));
  ok &= step(Lobby_Checkin(2, 5), "check-in started");
  ok &= step(wait_for([] { return Lobby_IsComplete(); }, 5000) && Lobby_GetError() == 0, "check-in complete");
  for (const auto& line : checkin.requests()) std::printf("  sent     %s\n", line.c_str());
  std::printf("  game server %s:%d, team %d\n", Lobby_GetGameServerAddress(), Lobby_GetGameServerPort(),
              Lobby_GetGameServerTeam());

  std::printf("income:\n");
  service.clear_requests();
  VetraIncome(19, nullptr);
  VetraIncome(21, nullptr);
  VetraIncome(21, nullptr);
  VetraIncome(20, nullptr);
  std::string last;
  for (const auto& r : service.take_requests()) {
    const size_t at = r.query.find("&game_id=");
    last = at == std::string::npos ? "" : r.query.substr(at + 1);
    std::printf("  %s %s\n", r.path.c_str(), last.c_str());
  }
  ok &= step(last == "game_id=710&cmd=PING&card_id=&coin_num=2", "two coins reported with the ping");

  std::printf("configuration download:\n");
  const char* const cfg_files[] = {"/zef/cfg/config.cfg", "/zef/cfg/skill.cfg", "/zefmp/cfg/config.cfg",
                                   "/zefmp/cfg/battle.cfg", "/zefmp/cfg/mission.cfg"};
  for (const char* f : cfg_files)
    service.set_file(std::string("/zefconfig") + f, std::string("// operator's ") + f + "\n");
  // The game's base directory: the state folder unless the game module
  // names one.
  if (g_Global.base_dir[0] == '\0') std::snprintf(g_Global.base_dir, sizeof g_Global.base_dir, ".");
  std::error_code made;
  for (const char* d : {"/zef/cfg", "/zefmp/cfg", "/download/zef/cfg", "/download/zefmp/cfg"}) {
    std::filesystem::create_directories(std::string(g_Global.base_dir) + d, made);
  }
  VetraCfg_GetCfg(nullptr);
  ok &= step(
      wait_for([] { return VetraCfg_GetState() != 1; }, 10000) && VetraCfg_GetState() == 2 && VetraCfg_GetError() == 0,
      "five configuration files downloaded");
  for (const char* f : cfg_files) {
    std::printf("  %s%s and %s/download%s\n", g_Global.base_dir, f, g_Global.base_dir, f);
  }

  std::printf("news pictures:\n");
  rawhttpsim::FileServer news_server;
  const plat::Ipv4Address news_ip = {127, 0, 0, 9};
  if (!news_server.start(news_ip, 80)) return step(false, "news server listening on 127.0.0.9:80");
  std::vector<std::string> urls;
  // The simulated service's three rotating news pictures, real JPEGs.
  for (const char* name : {"news1.jpeg", "news2.jpeg", "news3.jpeg"}) {
    urls.push_back(std::string("http://127.0.0.9/pictures/") + name);
    news_server.set_file(std::string("/pictures/") + name, svcsim::sample_picture(name));
  }
  news_server.set_news_rotation(urls);
  plat::override_setting("news.server", "127.0.0.9");
  // The picture the attract display starts with, as the operator's tool
  // leaves it in the registry (the simulator's own registry file in its
  // state folder, unless one is configured).
  if (!plat::setting("registry.file")) plat::override_setting("registry.file", "registry.reg");
  if (auto key = plat::RegistryKey::create("Software\\kesto\\zef\\param")) {
    key->set_string("FastVetraImage", urls[1]);
  }
  std::error_code ec;
  std::filesystem::create_directories("zef/news", ec);
  VetraNews_GetImage("zef/news");
  ok &= step(wait_for([] { return VetraNews_GetState() != 1; }, 10000) && VetraNews_GetState() == 2,
             "news pictures downloaded");
  for (const char* name : {"news.jpg", "event.jpg", "eventmenu.jpg"}) {
    std::ifstream in(std::string("zef/news/") + name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::printf("  %s/zef/news/%-14s %zu bytes\n", std::filesystem::current_path().string().c_str(), name,
                bytes.size());
  }
  return ok;
}

int service_script(CabinetBoard& board, const std::string& lobby_db) {
  constexpr const char* kServiceIp = "127.0.0.8";
  svcsim::OperatorService service;
  svcsim::LobbyStore store(lobby_db);
  if (!store.ok()) {
    std::printf("lobby database %s: %s\n", lobby_db.c_str(), store.error().c_str());
    return 1;
  }
  store.attach(service);
  if (!service.start(kServiceIp, 80)) {
    std::printf(
        "cannot listen on %s:80: port 80 takes root, or another program holds it.\n"
        "  As a user, run the simulator in a user and network namespace of its own,\n"
        "  where port 80 is free (scripts/run.sh does this by itself):\n"
        "    unshare --user --map-root-user --net sh -c '/usr/sbin/ip link set lo up && exec cabinet-sim'\n",
        kServiceIp);
    return 1;
  }
  // The store as the service knows it (the cabinet's text is Shift_JIS).
  service.set_store(plat::utf8_to_cp932("ゲームセンターZEF 秋葉原店"), plat::utf8_to_cp932("東京都千代田区外神田1-1"));
  service.set_lobby(kServiceIp, service.port());
  // The store's news image: the service's own picture (store.jpeg).

  // What the game module holds: where the certify page is.  The digest text
  // shared with the service is the cabinet's setting; the simulator supplies
  // the simulated service's value unless one is configured.
  std::snprintf(g_Global.certify_host, sizeof g_Global.certify_host, "%s", kServiceIp);
  std::snprintf(g_Global.certify_path, sizeof g_Global.certify_path, "%s", svcsim::kDefaultCertifyPath);
  if (!plat::setting("service.digest_secret")) plat::override_setting("service.digest_secret", svcsim::kDefaultSecret);

  bool ok = true;
  std::printf("service:\n");
  std::printf("  store before attestation: %s\n", plat::cp932_to_utf8(Vetra_StoreName()).c_str());
  ok &= step(Vetra_Attestation(), "attestation");
  std::printf("  store name    %s\n", plat::cp932_to_utf8(Vetra_StoreName()).c_str());
  std::printf("  store address %s\n", plat::cp932_to_utf8(Vetra_StoreAddress()).c_str());
  std::printf("  lobby server  %s:%d\n", g_Global.lobby_host, g_Global.lobby_port);
  ok &= step(std::string(g_Global.lobby_host) == kServiceIp, "lobby server handed to the game");

  std::error_code ec;
  std::filesystem::create_directories("zef/news", ec);
  ok &= step(Vetra_GetNews(), "news image downloaded");
  std::ifstream news("zef/news/news.jpeg", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(news)), {});
  std::printf("  %s/zef/news/news.jpeg: %zu bytes\n", std::filesystem::current_path().string().c_str(), image.size());
  ok &= step(image.size() > 4 && image.compare(0, 2, "\xFF\xD8") == 0, "news image is a JPEG");
  ok &= network_services(service);
  if (!ok) return 1;
  std::printf("lobby database: %s\n", lobby_db.c_str());
  return cabsim::card_road(board, service, store);
}

// On a terminal, the full-screen cabinet (terminal_cabinet.h); with its
// input or output elsewhere (a pipe, a file), the line-based prompt below.
int interactive(CabinetBoard& board) {
  if (cabsim::on_a_terminal()) return cabsim::terminal_cabinet(board, "sim-lobby.db", "terminal-cabinet.log");
  if (!wait_for([] { return Vek_IsEnable(); }, 15000)) return 1;
  print_enumeration();
  Vek_EnableCardIn();
  std::printf("keys (then Enter): s start, t test, c coin, i insert card, e eject, x take card, q quit\n");
  uint32_t sw = 0;
  uint16_t coins = 0;
  for (;;) {
    print_inputs("now");
    std::printf("  card state %d\n> ", Vek_GetCardState());
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return 0;
    switch (line[0]) {
      case 's': sw ^= 0x00100000; break;
      case 't': sw ^= 0x80000000; break;
      case 'c': ++coins; break;
      case 'i': board.insert_card(jvssim::Card{}.id); break;
      case 'e': Vek_StartCardOut(); break;
      case 'x': board.take_card(); break;
      case 'q': return 0;
      default: break;
    }
    board.set_switch_word(sw);
    board.set_coin(1, coins);
    wait_frames(4);
    if (Vek_GetCardState() == VEK_CARD_READY) {
      unsigned char id[17] = {};
      if (Vek_GetCardID(id)) std::printf("  card id %s\n", reinterpret_cast<char*>(id));
    }
  }
}

// Lines of the settings file (cabinet.ini in the folder this runs in) that
// were skipped, so nobody wonders why a setting does nothing.
void report_settings_problems() {
  for (const std::string& line : plat::settings_file_problems()) {
    std::fprintf(stderr, "cabinet-sim: settings: %s\n", line.c_str());
  }
}

// The longest --lan-seconds: thirty days.
constexpr int kMaxLanSeconds = 30 * 24 * 3600;

// A count of seconds as the command line gives it: decimal digits only, 1 to
// kMaxLanSeconds.  (atoi read "abc" and "-5" as 0 and less, "for ever".)
std::optional<int> seconds_option(const char* text) {
  long value = 0;
  size_t digits = 0;
  for (; text[digits] != '\0'; ++digits) {
    if (text[digits] < '0' || text[digits] > '9' || value > kMaxLanSeconds) return std::nullopt;
    value = value * 10 + (text[digits] - '0');
  }
  if (digits == 0 || value < 1 || value > kMaxLanSeconds) return std::nullopt;
  return static_cast<int>(value);
}

// A bad command line: what is wrong, on one line, then where to look.
int refuse_command_line(const std::string& why) {
  std::fprintf(stderr, "cabinet-sim: %s\nTry 'cabinet-sim --help' for more information.\n", why.c_str());
  return 2;
}

void print_help() {
  std::printf(
      "usage: cabinet-sim [--interactive] [--sniff] [--jvs-board] [--lobby-db PATH]\n"
      "                   [--state-dir DIR | --here]\n"
      "       cabinet-sim --lan [--lan-seconds N]\n"
      "A whole ZEF cabinet simulated end to end: the I/O library against a simulated\n"
      "JVS bus, then attestation, the store, its news image and the road of a player\n"
      "card against a simulated operator service on port 80 of 127.0.0.8 (run as\n"
      "root, or in a user and network namespace of its own).\n"
      "\n"
      "      --interactive    keys move switches, coins and the card\n"
      "      --sniff          print every JVS frame as hex\n"
      "      --jvs-board      the same road against jvs-board in another process,\n"
      "                       over a pseudo-terminal\n"
      "      --lobby-db PATH  the simulated lobby's database (default sim-lobby.db\n"
      "                       in the state folder; delete it to start afresh)\n"
      "      --state-dir DIR  the state folder (default $XDG_STATE_HOME/zef-cabinet-sim,\n"
      "                       else ~/.local/state/zef-cabinet-sim)\n"
      "      --here           the current directory is the state folder\n"
      "      --lan            only the store LAN: mission mode on the host's address,\n"
      "                       the session view every second, until stopped\n"
      "      --lan-seconds N  with --lan: stop after N seconds, 1 to %d\n"
      "  -h, --help           display this help and exit\n"
      "      --version        output version information and exit\n"
      "\n"
      "The state folder holds sim-lobby.db, the pictures in zef/news/, registry.reg\n"
      "and cabinet.ini.  Settings come from the environment (ZEF_<SECTION>_<NAME>)\n"
      "or cabinet.ini there (ZEF_CONFIG names another file): serial.COM2,\n"
      "serial.sense and serial.sense_file (set by --jvs-board), debug.output,\n"
      "service.digest_secret (default: the simulated service's), registry.file\n"
      "(default registry.reg), convar.vetra_* and income.log.  The game module\n"
      "stand-in reads ZEF_GAME_CERTIFY_HOST, ZEF_GAME_CERTIFY_PATH and\n"
      "ZEF_GAME_BASE_DIR; the state folder XDG_STATE_HOME and HOME.\n"
      "\n"
      "Exit status: 0 when the script ran through, 1 when a step did not happen,\n"
      "2 for a bad command line or no state folder.\n",
      kMaxLanSeconds);
}

// jvs-board: beside this program once installed, else where the build put it.
std::string board_program() {
  const std::filesystem::path dir = std::filesystem::path(cabsim::own_program()).parent_path();
  std::error_code ec;
  if (std::filesystem::is_regular_file(dir / "jvs-board", ec)) return (dir / "jvs-board").string();
  return (dir / ZEF_JVS_BOARD_IN_BUILD).lexically_normal().string();
}

}  // namespace

int main(int argc, char** argv) {
  bool interactive_mode = false;
  bool sniff = false;
  bool separate_board = false;
  std::string lobby_db = "sim-lobby.db";
  bool lobby_db_given = false;
  std::optional<std::string> state_folder;
  bool here = false;
  bool lan_mode = false;
  cabsim::LanOptions lan_options;
  enum : int { kLobbyDb = 256, kStateDir, kLanSeconds, kVersion };
  static const option kOptions[] = {
      {"interactive", no_argument, nullptr, 'i'},
      {"sniff", no_argument, nullptr, 's'},
      {"jvs-board", no_argument, nullptr, 'b'},
      {"lobby-db", required_argument, nullptr, kLobbyDb},
      {"state-dir", required_argument, nullptr, kStateDir},
      {"here", no_argument, nullptr, 'H'},
      {"lan", no_argument, nullptr, 'l'},
      {"lan-seconds", required_argument, nullptr, kLanSeconds},
      {"help", no_argument, nullptr, 'h'},
      {"version", no_argument, nullptr, kVersion},
      {nullptr, 0, nullptr, 0},
  };
  // Long options only, and -h: the other letters are case labels of the
  // loop, not in the short-option string.
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, ":h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'i': interactive_mode = true; break;
      case 's': sniff = true; break;
      case 'b': separate_board = true; break;
      case kLobbyDb:
        lobby_db = optarg;
        lobby_db_given = true;
        break;
      case kStateDir: state_folder = optarg; break;
      case 'H': here = true; break;
      case 'l': lan_mode = true; break;
      case kLanSeconds: {
        const auto seconds = seconds_option(optarg);
        if (!seconds) {
          return refuse_command_line(std::string("--lan-seconds takes a whole number of seconds, 1 to ") +
                                     std::to_string(kMaxLanSeconds) + ", not '" + optarg + "'");
        }
        lan_options.seconds = *seconds;
        break;
      }
      case 'h': print_help(); return 0;
      case kVersion: std::printf("cabinet-sim (ZEF cabinet) %s\n", ZEF_VERSION); return 0;
      default: return refuse_command_line(zefcli::getopt_error(c, optopt, argv[optind - 1]));
    }
  }
  if (optind < argc) return refuse_command_line(std::string("unexpected argument '") + argv[optind] + "'");

  // The LAN alone keeps no files: no state folder, no board, no service.
  if (lan_mode) {
    report_settings_problems();
    return cabsim::lan_cabinet(lan_options);
  }

  // Into the state folder: unless this already runs there, this program
  // executes itself again in that folder with the same options, a relative
  // --lobby-db taken from here.
  if (!here) {
    if (!state_folder) state_folder = cabsim::default_state_folder();
    if (!state_folder) {
      std::fprintf(stderr,
                   "cabinet-sim: no state folder: neither XDG_STATE_HOME nor HOME names one; "
                   "give --state-dir DIR, or --here for the current directory\n");
      return 2;
    }
    std::error_code ec;
    std::filesystem::create_directories(*state_folder, ec);
    if (ec || !std::filesystem::is_directory(*state_folder, ec)) {
      std::fprintf(stderr, "cabinet-sim: state folder %s: %s\n", state_folder->c_str(),
                   ec ? ec.message().c_str() : "not a folder");
      return 1;
    }
    if (!std::filesystem::equivalent(*state_folder, ".", ec)) {
      const std::string self = cabsim::own_program();
      if (self.empty()) {
        std::fprintf(stderr, "cabinet-sim: cannot find this program's own file; run it in %s with --here\n",
                     state_folder->c_str());
        return 1;
      }
      std::vector<std::string> args;
      if (interactive_mode) args.push_back("--interactive");
      if (sniff) args.push_back("--sniff");
      if (separate_board) args.push_back("--jvs-board");
      if (lobby_db_given) {
        args.push_back("--lobby-db");
        args.push_back(std::filesystem::absolute(lobby_db, ec).string());
      }
      args.push_back("--here");
      std::printf("state folder: %s\n", std::filesystem::absolute(*state_folder, ec).c_str());
      std::fflush(stdout);
      return cabsim::exec_in_folder(self, args, *state_folder);
    }
  }

  report_settings_problems();

  // The board: the simulated chain in this process, registered as COM2, or
  // jvs-board in its own process, which the library opens as a real tty.
  jvssim::JvsBus bus(2);
  std::unique_ptr<jvsboard::BoardProcess> board_process;
  std::unique_ptr<CabinetBoard> board;
  if (separate_board) {
    std::vector<std::string> args = {"--nodes", "2"};
    if (sniff) args.push_back("--sniff");
    const std::string board_path = board_program();
    board_process = std::make_unique<jvsboard::BoardProcess>(board_path, args);
    std::string error;
    if (!board_process->start(&error)) {
      std::printf("jvs-board (%s): %s\n", board_path.c_str(), error.c_str());
      return 1;
    }
    std::printf("jvs-board on %s, sense line in %s\n", board_process->pty_path().c_str(),
                board_process->sense_path().c_str());
    plat::override_setting("serial.COM2", board_process->pty_path());
    plat::override_setting("serial.sense", "file");
    plat::override_setting("serial.sense_file", board_process->sense_path());
    board = cabsim::board_of_process(*board_process);
  } else {
    jvssim::NodeIdentity main_board;
    main_board.identification = "ZEF SIM;MAIN I/O BD;CARD SLOT;Ver1.00";
    bus.set_identity(1, main_board);
    bus.set_sniffer(sniff);
    bus.register_as("COM2");
    board = cabsim::board_in_process(bus);
  }

  Vek_SetCallback(on_frame);
  Vek_SetErrorCallback(on_error);
  std::printf("%s\n", vek::JvsLink::version_text());
  if (!Vek_Init()) {
    std::printf("Vek_Init failed\n");
    return 1;
  }
  int rc = interactive_mode ? interactive(*board) : scripted(*board);
  if (!interactive_mode && rc == 0) rc = service_script(*board, lobby_db);
  Vek_Exit();
  std::printf("%s\n", rc == 0 ? "cabinet simulation finished" : "cabinet simulation FAILED");
  return rc;
}
