// store-sim: a store's day on one machine.  N cabinets (store-cabinet, each
// with its own jvs-board) and the operator's service (store-service, with
// its SQLite lobby), each in a network namespace of its own on one bridge;
// players on a seeded schedule (day_plan.h); faults on a seeded schedule;
// at the end the ledger (ledger.h), exit 1 when a line fails.
//
//   store-sim [--seed S] [--cabinets N] [--visits V] [--minutes M]
//             [--faults none|some|many] [--keep] [--report FILE] [--measure]
//             [--inject LIST]
//
// --inject (test only) makes the store's own programs wrong in ways the
// ledger must find (see --help); such a day fails its ledger.
//
// Needs root for the namespaces: as another user it runs itself again in a
// user and network namespace of its own (unshare), where it is root.
// Ctrl-C, or the end of the day, takes everything down: the processes,
// the namespaces, the day's temp folder (--keep leaves the folder, with the
// journals, logs and lobby database, and prints where).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "day_plan.h"
#include "ledger.h"
#include "measure.h"
#include "report.h"
#include "store_network.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
std::atomic<bool> g_stop{false};
void on_signal(int) { g_stop.store(true); }

int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

std::string own_dir() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// A child in a process group of its own (so a power cut takes it with its
// board), started in a network namespace through `ip netns exec`, which
// executes the program in the same process.
struct Child {
  pid_t pid = -1;
  int to = -1;    // its standard input, or -1
  int from = -1;  // its standard output, or -1 (then it goes to the log)
};

Child spawn_in(const std::string& ns, const std::vector<std::string>& program, const std::string& dir,
               const std::string& log, bool pipes) {
  std::vector<std::string> all = {"ip", "netns", "exec", ns};
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip"}) {
    if (access(p, X_OK) == 0) {
      all[0] = p;
      break;
    }
  }
  all.insert(all.end(), program.begin(), program.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int in[2] = {-1, -1}, out[2] = {-1, -1};
  if (pipes && (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)) return {};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (pipes) {
    posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  }
  posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setpgroup(&attr, 0);
  // The conductor takes SIGINT; the children end when told.
  sigset_t def;
  sigemptyset(&def);
  sigaddset(&def, SIGINT);
  sigaddset(&def, SIGTERM);
  posix_spawnattr_setsigdefault(&attr, &def);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);
  Child c;
  if (posix_spawn(&c.pid, argv[0], &fa, &attr, argv.data(), environ) != 0) c.pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (pipes) {
    close(in[0]);
    close(out[1]);
    c.to = in[1];
    c.from = out[0];
  }
  return c;
}

std::optional<int> reap(pid_t pid, bool block) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  // A child no longer there has ended, whoever reaped it.
  if (r < 0 && errno == ECHILD) return -1;
  if (r != pid) return std::nullopt;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Kills a child's whole group (the cabinet and its board) and reaps it.
int kill_group(pid_t pid, int sig) {
  kill(-pid, sig);
  const auto code = reap(pid, true);
  return code ? *code : -1;
}

std::string read_line(int fd, int ms) {
  std::string line;
  const int64_t end = now_ms() + ms;
  char c;
  while (now_ms() < end) {
    const ssize_t n = read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line += c;
    } else if (n == 0) {
      return line;
    }
  }
  return line;
}

// The day's faults on the service, as (time in the day, command) pairs.
struct TimedFault {
  int64_t at_ms;
  std::string command;
};

std::vector<TimedFault> service_faults(const std::string& level, int64_t day_ms, uint64_t seed) {
  if (level == "none") return {};
  std::vector<std::string> kinds = {"slow 3000 4", "status 500 2", "short 2", "reset 1500"};
  if (level == "many") kinds = {"slow 3000 4", "status 500 3", "short 2", "reset 1500", "slow 6000 3", "status 503 3"};
  std::vector<TimedFault> out;
  for (size_t i = 0; i < kinds.size(); ++i) {
    const int64_t at = 5000 + static_cast<int64_t>((seed * 7919 + i * 104729) % static_cast<uint64_t>(day_ms / 2));
    out.push_back({at, kinds[i]});
  }
  return out;
}

// The store's network faults (ms, %).
constexpr int64_t kPartitionMs = 4000;
constexpr int64_t kLossMs = 8000;
constexpr int kLossPercent = 20;

struct Options {
  storesim::DaySize size;
  std::string faults = "some";
  bool keep = false;
  std::string report = "store-sim-report.html";
  bool measure = false;
  std::string cabinet_faults;  // for cabinet 1's first boot, comma separated
  bool free_play = false;
};

constexpr const char kHelp[] =
    "usage: store-sim [--seed S] [--cabinets N] [--visits V] [--minutes M] [--faults none|some|many]\n"
    "                 [--keep] [--inject LIST]\n"
    "\n"
    "  --seed S        the day's plan and fault schedule (default 1)\n"
    "  --cabinets N    cabinets on the store's LAN (default 8, at most 64)\n"
    "  --visits V      visits per cabinet (default 3)\n"
    "  --minutes M     the day's length (default 2)\n"
    "  --faults F      none, some (default) or many\n"
    "  --keep          keep the day's folder (journals, logs, lobby database)\n"
    "  --report FILE   the day's page, one HTML file (default store-sim-report.html;\n"
    "                  an empty FILE writes none)\n"
    "  --measure       sample each cabinet's CPU and memory once a second and print\n"
    "                  what the day cost (idle and during visits, lobby requests per visit)\n"
    "\n"
    "Test only: --inject LIST (comma separated) puts faults into the store's own\n"
    "programs, each of which the ledger must report as a failed line:\n"
    "  lost-coin       cabinet 1 takes its first coin without reporting it (coins line)\n"
    "  free-play       the service stores the first play without using up the card (card uses)\n"
    "  cut-file        cabinet 1 keeps its news picture cut to half (whole files)\n";

int usage() {
  std::fputs(kHelp, stderr);
  return 2;
}

int day(const Options& o) {
  const std::string bin = own_dir();
  char tmpl[] = "/tmp/store-sim.XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string tmp = tmpl;
  std::printf("store-sim: seed %llu, %d cabinets, %d visits each, %d minutes, faults %s\n",
              static_cast<unsigned long long>(o.size.seed), o.size.cabinets, o.size.visits, o.size.minutes,
              o.faults.c_str());
  std::fflush(stdout);

  int rc = 1;
  {
    storesim::StoreNetwork net("zs" + std::to_string(getpid()));
    std::string error;
    std::vector<Child> cabinets(o.size.cabinets + 1);
    Child service;
    storesim::DayRecords records;
    records.size = o.size;
    records.service_log = tmp + "/service-requests.log";
    records.service_err = tmp + "/service.log";
    records.lobby_db = tmp + "/lobby.db";
    const auto common = [&] {
      return std::vector<std::string>{
          "--seed",   std::to_string(o.size.seed),   "--cabinets", std::to_string(o.size.cabinets),
          "--visits", std::to_string(o.size.visits), "--minutes",  std::to_string(o.size.minutes)};
    };
    // The operator's service; again on the same lobby database when it is
    // restarted during the day.
    const auto start_service = [&](bool again) {
      std::vector<std::string> args = {bin + "/store-service", "--ip",           storesim::StoreNetwork::service_ip(),
                                       "--lobby-db",           records.lobby_db, "--log",
                                       records.service_log};
      for (const auto& a : common()) args.push_back(a);
      if (again) args.push_back("--again");
      if (o.free_play && !again) args.insert(args.end(), {"--inject", "free-play"});
      service = spawn_in(net.service_ns(), args, tmp, records.service_err, true);
      if (service.pid >= 0 && read_line(service.from, 10000) == "ready") return true;
      std::fprintf(stderr, "store-sim: the operator's service did not start (see %s)\n", records.service_err.c_str());
      return false;
    };
    const auto stop_service = [&] {
      if (write(service.to, "quit\n", 5) > 0) read_line(service.from, 5000);
      close(service.to);
      if (!reap(service.pid, true)) kill_group(service.pid, SIGKILL);
      close(service.from);
      service = Child{};
    };
    if (!net.up(o.size.cabinets, &error)) {
      std::fprintf(stderr, "store-sim: the store's network: %s failed\n", error.c_str());
      goto down;
    }
    if (!start_service(false)) goto down;
    {
      const int64_t day_start = now_ms();
      records.day_start_ms = day_start;
      const int64_t day_ms = static_cast<int64_t>(o.size.minutes) * 60000;
      const auto start_cabinet = [&](int k, int boot) {
        storesim::CabinetRun& run = records.cabinets[k - 1];
        std::vector<std::string> args = {bin + "/store-cabinet",
                                         "--cabinet",
                                         std::to_string(k),
                                         "--day-start",
                                         std::to_string(day_start),
                                         "--service",
                                         storesim::StoreNetwork::service_ip(),
                                         "--journal",
                                         run.journal,
                                         "--board",
                                         bin + "/../../sim/jvs/board/jvs-board",
                                         "--boot",
                                         std::to_string(boot)};
        for (const auto& a : common()) args.push_back(a);
        args.insert(args.end(), {"--faults", o.faults});
        if (k == 1 && boot == 1 && !o.cabinet_faults.empty()) args.insert(args.end(), {"--inject", o.cabinet_faults});
        cabinets[k] = spawn_in(net.cabinet_ns(k), args, tmp + "/cab" + std::to_string(k), run.log, false);
        run.boots = boot;
      };
      for (int k = 1; k <= o.size.cabinets; ++k) {
        storesim::CabinetRun run;
        run.cabinet = k;
        run.ip = storesim::StoreNetwork::cabinet_ip(k);
        run.journal = tmp + "/cab" + std::to_string(k) + ".journal";
        run.log = tmp + "/cab" + std::to_string(k) + ".log";
        std::filesystem::create_directories(tmp + "/cab" + std::to_string(k));
        records.cabinets.push_back(run);
      }
      for (int k = 1; k <= o.size.cabinets; ++k) start_cabinet(k, 1);

      auto faults = service_faults(o.faults, day_ms, o.size.seed);
      // One power cut on a seeded cabinet, a third into the day.
      const int cut_cabinet = o.faults == "none" ? 0 : 1 + static_cast<int>(o.size.seed % o.size.cabinets);
      const int64_t cut_at = day_ms / 3;
      bool cut_done = false;
      int64_t reboot_at = -1;
      // The store's network misbehaving: part of the store cut off for a
      // while (its cabinets' ports on the bridge down, then up), and with
      // many faults a lossy line to every cabinet for a while.
      struct NetFault {
        int64_t at_ms;
        std::function<bool()> act;
        std::string what;
      };
      std::vector<NetFault> net_faults;
      if (o.faults != "none") {
        std::vector<int> cut_off;
        for (int k = 1; k <= o.size.cabinets; ++k) {
          if ((o.size.seed + static_cast<uint64_t>(k)) % 2 == 0) cut_off.push_back(k);
        }
        if (cut_off.empty()) cut_off.push_back(1);
        const int64_t at = day_ms * 9 / 20;
        std::string which;
        for (int k : cut_off) which += " " + std::to_string(k);
        net_faults.push_back({at,
                              [&net, cut_off] {
                                bool ok = true;
                                for (int k : cut_off) ok &= net.set_cabinet_link(k, false);
                                return ok;
                              },
                              "partition: cabinets" + which + " cut off"});
        net_faults.push_back({at + kPartitionMs,
                              [&net, cut_off] {
                                bool ok = true;
                                for (int k : cut_off) ok &= net.set_cabinet_link(k, true);
                                return ok;
                              },
                              "partition healed"});
        if (o.faults == "many") {
          const int n = o.size.cabinets;
          net_faults.push_back({day_ms / 4,
                                [&net, n] {
                                  bool ok = true;
                                  for (int k = 1; k <= n; ++k) ok &= net.set_cabinet_loss(k, kLossPercent);
                                  return ok;
                                },
                                "LAN loss " + std::to_string(kLossPercent) + "%"});
          net_faults.push_back({day_ms / 4 + kLossMs,
                                [&net, n] {
                                  bool ok = true;
                                  for (int k = 1; k <= n; ++k) ok &= net.set_cabinet_loss(k, 0);
                                  return ok;
                                },
                                "LAN loss ended"});
        }
      }
      // The operator's service restarted once, past the middle of the day.
      const int64_t service_restart_at = o.faults == "none" ? -1 : day_ms * 3 / 5;
      bool service_restarted = false;
      // The day's end: the cabinets end themselves; this is the bound.
      const int64_t deadline = day_start + day_ms + 120000;
      int64_t next_progress = 0;
      const bool on_terminal = isatty(STDOUT_FILENO) != 0;
      size_t faults_done = 0;
      storesim::DayMeter meter;
      int64_t next_sample = 0;
      // What the conductor injected, for the report: (ms in the day, what).
      std::vector<std::pair<int64_t, std::string>>& fault_log = records.conductor_faults;
      for (;;) {
        const int64_t t = now_ms() - day_start;
        if (g_stop.load()) {
          std::printf("\nstore-sim: stopped\n");
          break;
        }
        for (auto& f : faults) {
          if (f.at_ms >= 0 && t >= f.at_ms) {
            const std::string line = f.command + "\n";
            if (write(service.to, line.data(), line.size()) > 0) read_line(service.from, 10000);
            fault_log.push_back({t, "lobby " + f.command});
            f.at_ms = -1;
            ++faults_done;
          }
        }
        if (cut_cabinet > 0 && !cut_done && t >= cut_at) {
          storesim::CabinetRun& run = records.cabinets[cut_cabinet - 1];
          run.exit_codes.push_back(kill_group(cabinets[cut_cabinet].pid, SIGKILL));
          run.power_cut_boots.push_back(run.boots);
          cut_done = true;
          fault_log.push_back({t, "power cut, cabinet " + std::to_string(cut_cabinet)});
          ++faults_done;
          reboot_at = t + 2000;
        }
        for (auto& f : net_faults) {
          if (f.at_ms >= 0 && t >= f.at_ms) {
            const bool ok = f.act();
            fault_log.push_back({t, f.what + (ok ? "" : " (not possible here)")});
            f.at_ms = -1;
            ++faults_done;
          }
        }
        if (service_restart_at >= 0 && !service_restarted && t >= service_restart_at) {
          stop_service();
          service_restarted = true;
          ++faults_done;
          fault_log.push_back({t, "operator service restarted"});
          if (!start_service(true)) break;
        }
        if (reboot_at >= 0 && t >= reboot_at) {
          start_cabinet(cut_cabinet, records.cabinets[cut_cabinet - 1].boots + 1);
          reboot_at = -1;
        }
        int running = 0;
        for (int k = 1; k <= o.size.cabinets; ++k) {
          if (cabinets[k].pid < 0) continue;
          if (const auto code = reap(cabinets[k].pid, false)) {
            records.cabinets[k - 1].exit_codes.push_back(*code);
            cabinets[k].pid = -1;
          } else {
            ++running;
          }
        }
        if (o.measure && t >= next_sample) {
          for (int k = 1; k <= o.size.cabinets; ++k) meter.sample(k, cabinets[k].pid, t);
          next_sample = t + 1000;
        }
        // On a terminal one line, redrawn every second; in a log a line
        // every ten seconds.
        if (t >= next_progress) {
          std::printf("%s  %4llds of %llds: %d cabinets running, %zu faults injected%s", on_terminal ? "\r" : "",
                      static_cast<long long>(t / 1000), static_cast<long long>(day_ms / 1000), running, faults_done,
                      on_terminal ? "   " : "\n");
          std::fflush(stdout);
          next_progress = t + (on_terminal ? 1000 : 10000);
        }
        if (running == 0 && reboot_at < 0) break;
        if (now_ms() > deadline) {
          std::printf("\nstore-sim: the day did not end within its bound\n");
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      if (on_terminal) std::printf("\n");
      for (int k = 1; k <= o.size.cabinets; ++k) {
        if (cabinets[k].pid > 0) {
          records.cabinets[k - 1].exit_codes.push_back(-1);
          kill_group(cabinets[k].pid, SIGKILL);
          cabinets[k].pid = -1;
        }
      }
      if (service.pid > 0) stop_service();
      if (!g_stop.load()) {
        const auto lines = storesim::make_ledger(records);
        rc = storesim::print_ledger(lines) ? 0 : 1;
        if (o.measure) meter.print(records);
        if (!o.report.empty()) {
          if (storesim::write_report(o.report, records, lines, day_ms))
            std::printf("store-sim: the day's page is %s\n", o.report.c_str());
          else
            std::fprintf(stderr, "store-sim: cannot write %s\n", o.report.c_str());
        }
      }
    }
  down:
    for (auto& c : cabinets) {
      if (c.pid > 0) kill_group(c.pid, SIGKILL);
    }
    if (service.pid > 0) kill_group(service.pid, SIGKILL);
    if (service.to >= 0) close(service.to);
    if (service.from >= 0) close(service.from);
    net.down();
  }
  if (rc != 0 && !g_stop.load()) {
    std::printf(
        "store-sim: the day FAILED; replay it with --seed %llu --cabinets %d --visits %d --minutes %d --faults %s\n",
        static_cast<unsigned long long>(o.size.seed), o.size.cabinets, o.size.visits, o.size.minutes, o.faults.c_str());
  }
  if (o.keep) {
    std::printf("store-sim: the day's files are in %s\n", tmp.c_str());
  } else {
    std::error_code ec;
    std::filesystem::remove_all(tmp, ec);
  }
  return g_stop.load() ? 130 : rc;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has = i + 1 < argc;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "--keep") {
      o.keep = true;
    } else if (a == "--measure") {
      o.measure = true;
    } else if (a == "--report" && has) {
      o.report = argv[++i];
    } else if (a == "--inject" && has) {
      std::stringstream list(argv[++i]);
      for (std::string f; std::getline(list, f, ',');) {
        if (f == "free-play") {
          o.free_play = true;
        } else if (f == "lost-coin" || f == "cut-file") {
          o.cabinet_faults += (o.cabinet_faults.empty() ? "" : ",") + f;
        } else {
          std::fprintf(stderr, "store-sim: unknown --inject %s\n", f.c_str());
          return usage();
        }
      }
    } else if (a == "--seed" && has)
      o.size.seed = std::strtoull(argv[++i], nullptr, 10);
    else if (a == "--cabinets" && has)
      o.size.cabinets = std::atoi(argv[++i]);
    else if (a == "--visits" && has)
      o.size.visits = std::atoi(argv[++i]);
    else if (a == "--minutes" && has)
      o.size.minutes = std::atoi(argv[++i]);
    else if (a == "--faults" && has)
      o.faults = argv[++i];
    else
      return usage();
  }
  if (o.size.cabinets < 1 || o.size.cabinets > 64 || o.size.visits < 0 || o.size.visits > 1000 || o.size.minutes < 1 ||
      o.size.minutes > 24 * 60 || (o.faults != "none" && o.faults != "some" && o.faults != "many")) {
    return usage();
  }
  if (geteuid() != 0) {
    if (std::getenv("ZEF_STORE_SIM_IN_USERNS")) {
      std::fprintf(stderr, "store-sim: no root even in a user namespace\n");
      return 77;
    }
    // As a user: again, in a user and network namespace of its own.
    setenv("ZEF_STORE_SIM_IN_USERNS", "1", 1);
    std::vector<char*> args = {const_cast<char*>("unshare"), const_cast<char*>("--user"),
                               const_cast<char*>("--map-root-user"), const_cast<char*>("--net"),
                               const_cast<char*>("--mount")};
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    args.push_back(self.data());
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execvp("unshare", args.data());
    std::fprintf(stderr, "store-sim: needs root, or user namespaces (unshare): %s\n", std::strerror(errno));
    return 77;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return day(o);
}
