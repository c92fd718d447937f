// The service library against HTTP requests that fail, one seam call at a
// time.
//
// A scenario (a login and the read of the player's data, a registration, an
// update after a play, the attestation with the news image) runs once with
// the HTTP seam's fault countdown counting the calls (open, send, headers,
// body size, body read), then once more for each of them with that call
// failing the way a network fails it: no connection, a connection reset.
// Every run must end as the flow defines for a failed request:
//  - the command running then ends with state 7 and error -5 (the
//    attestation and the news download return false); the commands before
//    it ended as without the fault, none after it was started;
//  - the game state holds what the flow wrote up to the failing call and
//    nothing after it (the state is taken at every call of the counting
//    run, and at the failing call of each run);
//  - the controller is idle afterwards: the next command runs and succeeds;
//  - a cached file (the event picture, the news image) is replaced only by a
//    download that came whole: a failed one leaves the old file, its time
//    and no temporary file behind.
// The event picture is the one request a flow goes on without: its failure
// leaves only the picture "not ready".
//
// ZEF_FAULT_SWEEP=long adds the same scenarios with every call failing from
// the counted one on (the service gone for good), and an update after a
// battle.
//
// Against the simulated service and its stored lobby on port 80 of an
// address of each test's own (the event picture and the news image always
// come from port 80).  The controller runs no card: the card poll thread
// then leaves the service state alone, and the scenario starts the read of
// the player's data itself, as the poll would after the login.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "lobby_fixture.h"
#include "platform/fault_countdown.h"
#include "platform/files.h"
#include "vetra.h"
#include "vetra/http/certify.h"

namespace {

using Mode = plat::FaultCountdown::Mode;

constexpr const char* kKnownCard = "4410000000000071";
constexpr const char* kOldFile = "OLD FILE";
constexpr int64_t kOldFileUnixTime = 1600000000;
constexpr int64_t kPictureRegistered = 1700000000;
constexpr int64_t kLobbyNow = 1700000600;
constexpr const char* kPictureName = "event.jpeg";
constexpr const char* kNewsName = "store.jpeg";
// A broken run or two tell the story; the rest of the sweep would repeat it.
constexpr int kBrokenRunsShown = 5;

bool long_sweep() {
  const char* value = std::getenv("ZEF_FAULT_SWEEP");
  return value != nullptr && std::strcmp(value, "long") == 0;
}

// ---- what a run leaves behind -----------------------------------------------

// How a command ended: the service state, error and end state (a plain
// call: 6 when it returned true, 7 otherwise).  The error counts only with
// state 7: it keeps the last failure's value otherwise.
struct CommandEnd {
  int state = 0;
  int error = 0;
  int end_state = 0;
};

bool operator==(const CommandEnd& a, const CommandEnd& b) {
  return a.state == b.state && a.error == b.error && a.end_state == b.end_state;
}

std::string text_of(const std::vector<CommandEnd>& ends) {
  std::ostringstream s;
  for (const CommandEnd& e : ends) s << "[" << e.state << " " << e.error << " " << e.end_state << "]";
  return s.str();
}

// The parts of the game state a scenario's flows write, as bytes.
struct Part {
  const char* name;
  std::string bytes;
};
using GameState = std::vector<Part>;

template <typename T>
Part part(const char* name, const T& object) {
  return Part{name, std::string(reinterpret_cast<const char*>(&object), sizeof object)};
}

// The members from first up to (not including) end, in declaration order.
template <typename A, typename B>
Part span(const char* name, const A& first, const B& end) {
  const char* from = reinterpret_cast<const char*>(&first);
  const char* to = reinterpret_cast<const char*>(&end);
  return Part{name, std::string(from, static_cast<size_t>(to - from))};
}

// Not looked at: what the event picture's failure changes.
constexpr const char* kPictureReady = "event picture ready";

// The name of the first part that differs, or "" when none does.
std::string first_difference(const GameState& a, const GameState& b, bool skip_picture_ready = false) {
  if (a.size() != b.size()) return "(the parts)";
  for (size_t i = 0; i < a.size(); ++i) {
    if (skip_picture_ready && std::strcmp(a[i].name, kPictureReady) == 0) continue;
    if (a[i].bytes != b[i].bytes) return a[i].name;
  }
  return "";
}

struct FileState {
  bool exists = false;
  std::string content;
  int64_t write_time = 0;
};

FileState file_state(const std::filesystem::path& path) {
  FileState f;
  std::ifstream in(path, std::ios::binary);
  if (!in) return f;
  f.exists = true;
  f.content.assign(std::istreambuf_iterator<char>(in), {});
  f.write_time = plat::file_write_time(path.string()).value_or(0);
  return f;
}

// ---- scenarios ----------------------------------------------------------------

// The commands of a scenario, run one after the other.  The countdown's
// observer asks which one runs.
class Steps {
 public:
  // A controller command: start it, wait for its end; true when it
  // succeeded.
  bool Command(const std::function<void()>& start) {
    Begin();
    start();
    g_Vetra.WaitUntilIdle();
    return End({Vetra_GetState(), Vetra_GetError(), Vetra_GetEndState()});
  }
  // A call that does its work on the calling thread.
  bool Call(const std::function<bool()>& call) {
    Begin();
    const bool ok = call();
    return End({ok ? VETRA_STATE_SUCCEEDED : VETRA_STATE_FAILED, 0, 0});
  }
  int running() const { return running_.load(); }
  const std::vector<CommandEnd>& ends() const { return ends_; }

 private:
  void Begin() { running_.store(static_cast<int>(ends_.size())); }
  bool End(CommandEnd end) {
    if (end.state != VETRA_STATE_FAILED) end.error = 0;
    ends_.push_back(end);
    return end.state == VETRA_STATE_SUCCEEDED;
  }
  std::atomic<int> running_{-1};
  std::vector<CommandEnd> ends_;
};

struct RunResult;

struct Scenario {
  // Before each run: the lobby's data and the game state the commands
  // start from, the same for every run.
  std::function<void()> arrange;
  // Runs the commands through steps, stopping after the first that fails.
  std::function<void(Steps&)> act;
  // The game state the commands write.  Called on the thread that makes
  // the HTTP calls (the command worker), and after the run.
  std::function<GameState()> game_state;
  // How the flow ends a command whose request failed; unfailed: how it
  // ended in the counting run.
  std::function<bool(const CommandEnd& end, const CommandEnd& unfailed)> failed_as_defined;
  // At each HTTP call, on the calling thread, before the call (optional).
  std::function<void()> at_call;
  // More of the rules for a run whose call `same` of the counting run
  // failed its command: "" when they hold (optional).
  std::function<std::string(const RunResult& counting, const RunResult& run, uint64_t same)> also;
  // After a run with the countdown put away: a command that must succeed.
  std::function<bool()> next_command_works;
  // A file the scenario downloads, in zef/news/ of the working directory,
  // and the request path it comes from.
  std::string cached_file;
  std::string download_path;
  // Its download failing does not fail the command (only the picture's
  // ready flag tells).
  bool download_may_fail = false;
  // The scenario downloads it (otherwise it only must stay as it was).
  bool downloads = true;
};

// What the observer notes at the seam calls.
struct Recording {
  const Scenario* scenario = nullptr;
  const Steps* steps = nullptr;
  bool counting = false;
  // The counting run: before each call, the game state, the command running
  // and whether the call belongs to the cached file's download.
  std::vector<GameState> state_at;
  std::vector<int> command_at;
  std::vector<bool> download_at;
  std::vector<std::string> subject_at;
  // A failing run: a failed call of the download the flow goes on without;
  // the first failed call that fails its command, and the state then.
  bool download_failed = false;
  uint64_t first_fatal = 0;
  std::string fatal_subject;
  GameState state_at_fatal;
};

void observe(void* context, const plat::SeamCall& call, bool failing) {
  auto& r = *static_cast<Recording*>(context);
  const Scenario& sc = *r.scenario;
  if (sc.at_call) sc.at_call();
  const bool download = !sc.download_path.empty() && call.subject.find(sc.download_path) != std::string::npos;
  if (r.counting) {
    r.state_at.push_back(sc.game_state());
    r.command_at.push_back(r.steps->running());
    r.download_at.push_back(download);
    r.subject_at.push_back(call.subject);
  }
  if (!failing) return;
  if (download && sc.download_may_fail) {
    r.download_failed = true;
  } else if (r.first_fatal == 0) {
    r.first_fatal = call.index;
    r.fatal_subject = call.subject;
    r.state_at_fatal = sc.game_state();
  }
}

struct RunResult {
  uint64_t calls = 0;
  std::vector<std::string> lobby_calls;  // as the service saw them, "LobbyCard put" ...
  plat::SeamCall failed;
  std::vector<CommandEnd> ends;
  GameState state;
  FileState file;
  std::vector<std::string> stray_files;  // beside the cached file
  bool idle = false;
  bool next_command_works = false;
  Recording recording;
};

// Holds the command worker at its first HTTP call after the running flow
// has shown its success (state 6) early, until the game has done what it
// does on seeing it.
class PublishedEarlyGate {
 public:
  void Arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
    reached_ = false;
    open_ = false;
  }
  // On the worker, at an HTTP call.
  void AtCall() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!armed_ || reached_ || Vetra_GetState() != VETRA_STATE_SUCCEEDED) return;
    reached_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return open_; });
  }
  // The game's side: true once the worker is held there, false when the
  // flow ended without showing its success.
  bool WaitUntilReachedOrIdle() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!reached_) {
      if (!g_Vetra.IsBusy()) return reached_;
      changed_.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    armed_ = false;
    changed_.notify_all();
  }
  bool reached() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reached_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool reached_ = false;
  bool open_ = false;
};

class HttpFaultSweep : public vetratest::LobbyTest {
 protected:
  void Start(const char* ip) {
    g_Vetra.WaitUntilIdle();
    Vetra_LogoutUser();
    g_Global.ResetUserData();
    ip_ = ip;
    StartLobby(ip, 80);
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    dir_ = std::filesystem::temp_directory_path() / ("vetra-fault-sweep-" + std::to_string(stamp));
    std::filesystem::create_directories(news_dir());
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    service().set_news_image(kPictureName, "NEW PICTURE");
  }

  // A lobby of its own for each run, the same every time: the runs differ
  // only by the failing call (a player's id, a card the registration
  // used, a card's uses are the same in each).
  svcsim::LobbyStore& FreshLobby() {
    lobby_ = std::make_unique<svcsim::LobbyStore>();
    EXPECT_TRUE(lobby_->ok()) << lobby_->error();
    lobby_->attach(service());
    // Dates the lobby writes (a record's play date) are the same in every run.
    lobby_->set_clock([] { return kLobbyNow; });
    svcsim::PlayerSeed seed;
    seed.name = "KNOWN";
    seed.card_id = kKnownCard;
    seed.character_id = 2;
    seed.job_id = 3;
    seed.skin_id = 1;
    seed.class_id = 4;
    seed.level_id = 7;
    EXPECT_GT(lobby_->add_player(seed), 0);
    // An event the player may enter, with a picture to fetch.
    svcsim::EventSeed event;
    event.event_id = 3;
    event.name = "SWEEP";
    event.image_url = "http://" + ip_ + "/news/" + kPictureName;
    event.register_unixtime = kPictureRegistered;
    EXPECT_TRUE(lobby_->set_event(event));
    return *lobby_;
  }

  // The game state the flows write, as it stands before every run: no
  // player, the player records filled with a pattern the lobby never
  // answers (so that every field a flow writes changes; no bool lies among
  // them), no event, no map.
  void FreshGameState() {
    g_Global.ResetUserData();
    char* from = reinterpret_cast<char*>(&g_Global.battle_record);
    char* to = reinterpret_cast<char*>(&g_Global.mission_members);
    std::memset(from, 0x5A, static_cast<size_t>(to - from));
    std::fill(std::begin(g_Global.mission_unlock), std::end(g_Global.mission_unlock), false);
    g_Global.event_active = false;
    g_Global.event_id = 0;
    std::memset(g_Global.event_name, 0, sizeof g_Global.event_name);
    std::memset(g_Global.event_image_url, 0, sizeof g_Global.event_image_url);
    g_Global.event_image_ready = false;
    for (auto& by_job : g_Global.event_eligible) {
      for (auto& by_skin : by_job) std::fill(std::begin(by_skin), std::end(by_skin), false);
    }
    g_Global.event_score_type = 0;
    g_Global.battle_map_id = 0;
    std::memset(&user_out_, 0x5A, sizeof user_out_);
  }

  void TearDown() override {
    plat::http_fault_countdown().disarm();
    plat::http_fault_countdown().set_observer(nullptr, nullptr);
    g_Vetra.WaitUntilIdle();
    Vetra_LogoutUser();
    g_Global.play_mode = CZEFGlobal::kPlayNone;
    if (!old_cwd_.empty()) std::filesystem::current_path(old_cwd_);
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    vetratest::LobbyTest::TearDown();
  }

  std::filesystem::path news_dir() const { return dir_ / "zef" / "news"; }

  // The cached file as an earlier run of the cabinet left it.
  void PutOldFile(const std::string& name) {
    const std::filesystem::path path = news_dir() / name;
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << kOldFile;
    }
    ASSERT_TRUE(plat::set_file_write_time(path.string(), plat::unix_to_file_time(kOldFileUnixTime)));
  }

  // The game state the player flows write.
  GameState PlayerState() const {
    return {
        span("current player", g_Global.card_id, g_Global.battle_record),
        span("player records", g_Global.battle_record, g_Global.mission_members),
        part("mission unlock", g_Global.mission_unlock),
        span("event", g_Global.event_active, g_Global.event_image_ready),
        part(kPictureReady, g_Global.event_image_ready),
        span("event eligibility", g_Global.event_eligible, g_Global.ranking_event_id),
        part("battle map", g_Global.battle_map_id),
        part("user data", user_out_),
    };
  }

  static bool LoginWorks() {
    Vetra_LoginUser(kKnownCard);
    g_Vetra.WaitUntilIdle();
    const bool ok = Vetra_GetState() == VETRA_STATE_SUCCEEDED;
    Vetra_LogoutUser();
    return ok;
  }

  Scenario PlayerFlow() {
    Scenario sc;
    sc.game_state = [this] { return PlayerState(); };
    sc.failed_as_defined = [](const CommandEnd& end, const CommandEnd& unfailed) {
      return end.state == VETRA_STATE_FAILED && end.error == VETRA_ERROR_COMMUNICATION &&
             end.end_state == unfailed.end_state;
    };
    sc.next_command_works = LoginWorks;
    sc.cached_file = kPictureName;
    sc.download_path = std::string("/news/") + kPictureName;
    sc.download_may_fail = true;
    return sc;
  }

  // A login and the read of the player's data into the game state.
  Scenario LoginAndRead() {
    Scenario sc = PlayerFlow();
    sc.arrange = [this] {
      FreshLobby();
      FreshGameState();
    };
    sc.act = [this](Steps& steps) {
      if (!steps.Command([] { Vetra_LoginUser(kKnownCard); })) return;
      steps.Command([this] { Vetra_RequestUser(kKnownCard, &user_out_); });
    };
    return sc;
  }

  // A card the lobby does not know gets its player, whose records then load.
  Scenario Registration() {
    Scenario sc = PlayerFlow();
    sc.arrange = [this] {
      const char* id = "4420000000000072";
      ASSERT_TRUE(FreshLobby().add_card(id));
      FreshGameState();
      std::strcpy(g_Global.card_id, id);
      std::strcpy(g_Global.player_name, "NEWBIE");
      g_Global.character_id = 1;
      g_Global.job_id = 2;
      g_Global.skin_id = 1;
      g_Global.class_id = 3;
      g_Global.level_id = 1;
      const int table[] = {100, 200, 300};
      std::copy(std::begin(table), std::end(table), g_Global.class_table);
    };
    sc.act = [](Steps& steps) { steps.Command(ZEFNET_RegistUser); };
    return sc;
  }

  // The registration with the update the game starts as soon as it sees
  // the registration's 6, while the new player's records still load: the
  // update is held until the loading ends, then carried out, or refused
  // (7, -5, its own end state) when the loading failed, with nothing of it
  // sent.  The gate holds the worker at its first call after the 6 until
  // the game has started the update, so the update is held in every run.
  Scenario RegistrationWithAHeldUpdate() {
    Scenario sc = Registration();
    const auto arrange_registration = sc.arrange;
    sc.arrange = [this, arrange_registration] {
      arrange_registration();
      g_Global.play_mode = CZEFGlobal::kPlayStory;
      g_Global.record_void = 0;
      g_Global.story_chapter_index = 0;
      g_Global.story_high_score = 900;
      gate_.Arm();
    };
    sc.at_call = [this] { gate_.AtCall(); };
    sc.act = [this](Steps& steps) {
      steps.Command([this] {
        ZEFNET_RegistUser();
        if (gate_.WaitUntilReachedOrIdle()) ZEFNET_UpdateUser();
        gate_.Open();
      });
    };
    sc.failed_as_defined = [this](const CommandEnd& end, const CommandEnd&) {
      // The update's end once it was started, the registration's before.
      const int expected = gate_.reached() ? VETRA_STATE_UPDATING : VETRA_STATE_REGISTERING;
      return end.state == VETRA_STATE_FAILED && end.error == VETRA_ERROR_COMMUNICATION && end.end_state == expected;
    };
    sc.also = [](const RunResult& ref, const RunResult& r, uint64_t same) -> std::string {
      // The update's first request in the counting run.
      uint64_t update_from = 0;
      for (size_t i = 0; i < ref.recording.subject_at.size() && update_from == 0; ++i) {
        const std::string& subject = ref.recording.subject_at[i];
        if (subject.find("/LobbyCard.cgi") != std::string::npos && subject.find("cmd=put") != std::string::npos) {
          update_from = i + 1;
        }
      }
      if (update_from == 0) return "the counting run sent no update";
      const bool refused = same < update_from;
      const bool sent = std::find(r.lobby_calls.begin(), r.lobby_calls.end(), "LobbyCard put") != r.lobby_calls.end();
      if (refused && sent) return "the refused update was sent";
      return "";
    };
    return sc;
  }

  // A player's results stored after a play.
  Scenario UpdateAfter(CZEFGlobal::PlayMode mode) {
    Scenario sc = PlayerFlow();
    sc.arrange = [this, mode] {
      const char* id = "4411000000000073";
      svcsim::PlayerSeed seed;
      seed.name = "PLAYER";
      seed.card_id = id;
      const int player = FreshLobby().add_player(seed);
      ASSERT_GT(player, 0);
      FreshGameState();
      std::strcpy(g_Global.card_id, id);
      std::strcpy(g_Global.player_name, "PLAYER");
      g_Global.player_id = player;
      g_Global.character_id = g_Global.job_id = g_Global.skin_id = g_Global.class_id = g_Global.level_id = 1;
      g_Global.play_mode = mode;
      g_Global.record_void = 0;
      g_Global.stage_clear = true;
      g_Global.story_chapter_index = 1;
      g_Global.story_high_score = 4200;
      for (int s = 0; s < 5; ++s) {
        g_Global.story_stage_score[s] = 100 * (s + 1);
        g_Global.story_stage_time[s] = 30.5f;
      }
      // A versus battle in a running event the player may enter: the
      // battle, its history and the event record are stored.
      g_Global.battle_type = 0;
      g_Global.lan_battle = 0;
      g_Global.battle_team = 2;
      g_Global.team_score_a = 3;
      g_Global.team_score_b = 1;
      g_Global.battle_point = 120;
      g_Global.event_active = true;
      g_Global.event_id = 3;
      g_Global.event_eligible[1][1][1] = true;
    };
    sc.act = [](Steps& steps) { steps.Command(ZEFNET_UpdateUser); };
    sc.downloads = false;
    return sc;
  }

  // The attestation, then the news image it names.
  Scenario AttestationAndNews() {
    Scenario sc;
    sc.arrange = [this] {
      std::snprintf(g_Global.certify_host, sizeof g_Global.certify_host, "%s", ip_.c_str());
      std::snprintf(g_Global.certify_path, sizeof g_Global.certify_path, "%s", svcsim::kDefaultCertifyPath);
      // Made here, in the working directory the news goes under.
      certify_ = std::make_unique<CCertify>();
    };
    sc.act = [this](Steps& steps) {
      if (!steps.Call([this] { return certify_->Attest(); })) return;
      steps.Call([this] { return certify_->GetNews(); });
    };
    sc.game_state = [this] {
      return GameState{
          Part{"store name", certify_->StoreName()},    Part{"store address", certify_->StoreAddress()},
          Part{"lobby host", certify_->ServiceHost()},  part("lobby port", certify_->ServicePort()),
          Part{"news image URL", certify_->ImageUrl()},
      };
    };
    sc.failed_as_defined = [](const CommandEnd& end, const CommandEnd&) { return end.state == VETRA_STATE_FAILED; };
    sc.next_command_works = [this] { return certify_->Attest(); };
    sc.cached_file = "news.jpeg";
    sc.download_path = std::string("/news/") + kNewsName;
    service().set_store("SWEEP STORE", "SWEEP STREET 1");
    service().set_lobby("lobby.example", 8088);
    service().set_news_image(kNewsName, "NEW NEWS");
    return sc;
  }

  // ---- the sweep

  RunResult RunOnce(const Scenario& sc, uint64_t fail_at, Mode mode) {
    plat::FaultCountdown& faults = plat::http_fault_countdown();
    RunResult run;
    sc.arrange();
    PutOldFile(sc.cached_file);
    service().clear_requests();
    Steps steps;
    run.recording.scenario = &sc;
    run.recording.steps = &steps;
    run.recording.counting = fail_at == 0;
    faults.set_observer(observe, &run.recording);
    if (fail_at == 0) {
      faults.count();
    } else {
      faults.arm(fail_at, mode);
    }
    sc.act(steps);
    run.calls = faults.calls();
    run.failed = faults.first_failure();
    faults.disarm();
    faults.set_observer(nullptr, nullptr);

    for (const auto& request : service().take_requests()) run.lobby_calls.push_back(vetratest::call_name(request));
    run.ends = steps.ends();
    run.state = sc.game_state();
    run.file = file_state(news_dir() / sc.cached_file);
    for (const auto& entry : std::filesystem::directory_iterator(news_dir())) {
      const std::string name = entry.path().filename().string();
      if (name != sc.cached_file) run.stray_files.push_back(name);
    }
    run.idle = !g_Vetra.IsBusy();
    run.next_command_works = sc.next_command_works();
    return run;
  }

  // What a run that failed call k broke of the rules, "" when nothing.
  static std::string Check(const Scenario& sc, const RunResult& ref, const RunResult& r, uint64_t k) {
    if (r.failed.index != k) return "the run went otherwise before the call";
    if (!r.stray_files.empty()) return "left behind: " + r.stray_files.front();
    if (!r.idle) return "the controller stayed busy";
    if (!r.next_command_works) return "the next command failed";

    // The cached file: replaced only by a download that came whole.
    uint64_t last_download = 0;
    for (size_t i = 0; i < ref.recording.download_at.size(); ++i) {
      if (ref.recording.download_at[i]) last_download = i + 1;
    }
    if (last_download != 0 && k > last_download) {
      if (r.file.content != ref.file.content) return "the file lacks the download made before the failure";
    } else if (r.file.content != kOldFile || r.file.write_time != plat::unix_to_file_time(kOldFileUnixTime)) {
      return "the old file was touched";
    }

    const uint64_t fatal = r.recording.first_fatal;
    if (fatal == 0) {
      // Only the download the flow goes on without failed: everything as
      // without the fault, but the picture is not ready.
      if (!r.recording.download_failed) return "no failure seen";
      if (r.ends != ref.ends) return "commands ended " + text_of(r.ends) + ", not " + text_of(ref.ends);
      const std::string differs = first_difference(r.state, ref.state, true);
      if (!differs.empty()) return "game state differs in " + differs;
      for (const Part& p : r.state) {
        if (std::strcmp(p.name, kPictureReady) == 0 && p.bytes != std::string(1, '\0')) return "picture shown ready";
      }
      return "";
    }

    // The same call in the counting run: the calls are the same up to the
    // first failure; after a failed download the flow goes on without (the
    // service gone for good), the next call is the one after the download.
    const uint64_t same = r.recording.download_failed ? last_download + 1 : fatal;
    if (same > ref.calls || ref.recording.subject_at[same - 1] != r.recording.fatal_subject) {
      return "the run went otherwise after the failed download";
    }
    // The command the failing call belonged to failed as the flow defines;
    // the ones before it went as without the fault; none came after it.
    const int failing_command = ref.recording.command_at[same - 1];
    if (failing_command < 0 || r.ends.size() != static_cast<size_t>(failing_command) + 1) {
      return "commands ended " + text_of(r.ends) + " (failure in command " + std::to_string(failing_command) + ")";
    }
    for (int c = 0; c < failing_command; ++c) {
      if (!(r.ends[c] == ref.ends[c])) return "commands ended " + text_of(r.ends);
    }
    const CommandEnd& end = r.ends.back();
    if (!sc.failed_as_defined(end, ref.ends[failing_command])) return "commands ended " + text_of(r.ends);
    // Written up to the failing call, nothing after it.
    std::string differs = first_difference(r.state, r.recording.state_at_fatal);
    if (!differs.empty()) return "written after the failure: " + differs;
    differs =
        first_difference(r.recording.state_at_fatal, ref.recording.state_at[same - 1], r.recording.download_failed);
    if (!differs.empty()) return "not written up to the failure: " + differs;
    return sc.also ? sc.also(ref, r, same) : "";
  }

  void Sweep(const Scenario& sc, Mode mode) {
    const RunResult ref = RunOnce(sc, 0, mode);
    ASSERT_GT(ref.calls, 0u);
    for (const CommandEnd& end : ref.ends) ASSERT_EQ(end.state, VETRA_STATE_SUCCEEDED) << text_of(ref.ends);
    ASSERT_TRUE(ref.next_command_works);
    ASSERT_EQ(ref.recording.state_at.size(), ref.calls);
    if (sc.downloads) {
      ASSERT_NE(ref.file.content, kOldFile) << "the scenario downloads its file";
    }
    int broken_runs = 0;
    for (uint64_t k = 1; k <= ref.calls; ++k) {
      const RunResult r = RunOnce(sc, k, mode);
      const std::string broken = Check(sc, ref, r, k);
      if (broken.empty()) continue;
      ADD_FAILURE() << "call " << k << " of " << ref.calls << " failing (" << plat::seam_op_name(r.failed.op) << " "
                    << r.failed.subject << "): " << broken;
      if (++broken_runs == kBrokenRunsShown) {
        ADD_FAILURE() << "stopping the sweep here";
        return;
      }
    }
  }

  std::string ip_;
  std::filesystem::path dir_;
  std::filesystem::path old_cwd_;
  VETRA_USER_DATA user_out_{};
  std::unique_ptr<svcsim::LobbyStore> lobby_;
  std::unique_ptr<CCertify> certify_;
  PublishedEarlyGate gate_;
};

TEST_F(HttpFaultSweep, LoginAndReadOfThePlayersData) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.71"));
  Sweep(LoginAndRead(), Mode::kOnce);
  if (long_sweep()) Sweep(LoginAndRead(), Mode::kFromThenOn);
}

TEST_F(HttpFaultSweep, Registration) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.72"));
  Sweep(Registration(), Mode::kOnce);
  if (long_sweep()) Sweep(Registration(), Mode::kFromThenOn);
}

TEST_F(HttpFaultSweep, RegistrationWithTheUpdateStartedWhileItsRecordsLoad) {
  if (!long_sweep()) GTEST_SKIP() << "ZEF_FAULT_SWEEP=long runs it";
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.76"));
  Sweep(RegistrationWithAHeldUpdate(), Mode::kOnce);
  Sweep(RegistrationWithAHeldUpdate(), Mode::kFromThenOn);
}

TEST_F(HttpFaultSweep, UpdateAfterAStory) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.73"));
  Sweep(UpdateAfter(CZEFGlobal::kPlayStory), Mode::kOnce);
  if (long_sweep()) Sweep(UpdateAfter(CZEFGlobal::kPlayStory), Mode::kFromThenOn);
}

TEST_F(HttpFaultSweep, UpdateAfterABattle) {
  if (!long_sweep()) GTEST_SKIP() << "ZEF_FAULT_SWEEP=long runs it";
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.74"));
  Sweep(UpdateAfter(CZEFGlobal::kPlayBattle), Mode::kOnce);
  Sweep(UpdateAfter(CZEFGlobal::kPlayBattle), Mode::kFromThenOn);
}

TEST_F(HttpFaultSweep, AttestationAndNews) {
  ASSERT_NO_FATAL_FAILURE(Start("127.0.0.75"));
  Sweep(AttestationAndNews(), Mode::kOnce);
  if (long_sweep()) Sweep(AttestationAndNews(), Mode::kFromThenOn);
}

}  // namespace
