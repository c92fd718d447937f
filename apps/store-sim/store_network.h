// The store's network: a bridge in a namespace of its own, the operator's
// service and every cabinet each in a network namespace joined to it by a
// veth pair, so the cabinets' LAN broadcasts stay on the store's bridge
// and the service sits at one address they all reach.  Built and taken
// down with iproute2 (`ip`); needs root, in the machine's namespaces or a
// user namespace of its own.
#pragma once

#include <string>
#include <vector>

namespace storesim {

class StoreNetwork {
 public:
  // prefix names the namespaces (prefix-br, prefix-svc, prefix-c1 ...).
  explicit StoreNetwork(std::string prefix) : prefix_(std::move(prefix)) {}
  ~StoreNetwork() { down(); }
  StoreNetwork(const StoreNetwork&) = delete;
  StoreNetwork& operator=(const StoreNetwork&) = delete;

  // The bridge, the service's namespace and cabinets 1..n; false (with what
  // failed in *error) when a step did not work; what was made is removed by
  // down().
  bool up(int cabinets, std::string* error);
  // Removes every namespace made (and with them their links).
  void down();

  // Part of the store cut off: cabinet k's port on the bridge down, or up
  // again (its broadcasts and its lobby traffic stop meanwhile).
  bool set_cabinet_link(int k, bool up);
  // A lossy line: cabinet k's port on the bridge drops this share of the
  // frames it sends to the cabinet (tc netem); 0 ends it.  False when tc or
  // netem is not there.
  bool set_cabinet_loss(int k, int percent);

  std::string service_ns() const { return prefix_ + "-svc"; }
  std::string cabinet_ns(int k) const { return prefix_ + "-c" + std::to_string(k); }
  static std::string service_ip() { return "10.88.0.1"; }
  static std::string cabinet_ip(int k) { return "10.88.0." + std::to_string(10 + k); }

 private:
  bool add_namespace(const std::string& ns, const std::string& veth, const std::string& ip, std::string* error);
  std::string prefix_;
  std::vector<std::string> made_;
};

// Runs `ip` with args; true when it exited 0.
bool run_ip(const std::vector<std::string>& args);
// Runs `tc` with args; true when it exited 0.
bool run_tc(const std::vector<std::string>& args);

}  // namespace storesim
