#include "store_network.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

extern char** environ;

namespace storesim {

namespace {

std::string program_path(const std::string& name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
    const std::string p = dir + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return name;
}

bool run_program(const std::string& name, const std::vector<std::string>& args);

}  // namespace

bool run_ip(const std::vector<std::string>& args) { return run_program("ip", args); }
bool run_tc(const std::vector<std::string>& args) { return run_program("tc", args); }

bool StoreNetwork::set_cabinet_link(int k, bool up) {
  return run_ip({"-n", prefix_ + "-br", "link", "set", "cab" + std::to_string(k), up ? "up" : "down"});
}

bool StoreNetwork::set_cabinet_loss(int k, int percent) {
  const std::vector<std::string> at = {"-n", prefix_ + "-br", "qdisc"};
  const std::string dev = "cab" + std::to_string(k);
  if (percent <= 0) {
    auto args = at;
    args.insert(args.end(), {"del", "dev", dev, "root"});
    return run_tc(args);
  }
  auto args = at;
  args.insert(args.end(), {"replace", "dev", dev, "root", "netem", "loss", std::to_string(percent) + "%"});
  return run_tc(args);
}

namespace {

bool run_program(const std::string& name, const std::vector<std::string>& args) {
  std::vector<std::string> all = {program_path(name)};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool StoreNetwork::add_namespace(const std::string& ns, const std::string& veth, const std::string& ip,
                                 std::string* error) {
  const std::string br = prefix_ + "-br";
  if (!run_ip({"netns", "add", ns})) return *error = "ip netns add " + ns, false;
  made_.push_back(ns);
  const bool ok = run_ip({"-n", br, "link", "add", veth, "type", "veth", "peer", "name", "lan0", "netns", ns}) &&
                  run_ip({"-n", br, "link", "set", veth, "master", "br0"}) &&
                  run_ip({"-n", br, "link", "set", veth, "up"}) &&
                  run_ip({"-n", ns, "addr", "add", ip + "/24", "dev", "lan0"}) &&
                  run_ip({"-n", ns, "link", "set", "lo", "up"}) && run_ip({"-n", ns, "link", "set", "lan0", "up"}) &&
                  // A broadcast to 255.255.255.255 needs a route to leave by.
                  run_ip({"-n", ns, "route", "add", "default", "dev", "lan0"});
  if (!ok) *error = "the link of " + ns;
  return ok;
}

bool StoreNetwork::up(int cabinets, std::string* error) {
  const std::string br = prefix_ + "-br";
  if (!run_ip({"netns", "add", br})) return *error = "ip netns add " + br, false;
  made_.push_back(br);
  if (!run_ip({"-n", br, "link", "add", "br0", "type", "bridge", "forward_delay", "0"}) ||
      !run_ip({"-n", br, "link", "set", "br0", "up"})) {
    *error = "the bridge";
    return false;
  }
  if (!add_namespace(service_ns(), "svc", service_ip(), error)) return false;
  for (int k = 1; k <= cabinets; ++k) {
    if (!add_namespace(cabinet_ns(k), "cab" + std::to_string(k), cabinet_ip(k), error)) return false;
  }
  return true;
}

void StoreNetwork::down() {
  // Deleting a namespace deletes its end of each veth, and so the pair.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) run_ip({"netns", "del", *it});
  made_.clear();
}

}  // namespace storesim
