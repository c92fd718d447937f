// The simulated operator service on a loopback address of its own, and a
// fixed network adapter, for tests of the service library's HTTP paths.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/adapters.h"
#include "platform/settings.h"
#include "sim/service/operator_service.h"
#include "vetra/http/http_client.h"

namespace vetratest {

// Attestation and news requests always go to port 80 (a port in their URL
// is not used), so each suite listens on port 80 of its own 127.0.0.x.
class ServiceTest : public ::testing::Test {
 protected:
  void StartService(const std::string& ip, int port = 80) {
    plat::AdapterInfo adapter;
    adapter.ipv4 = "192.0.2.17";
    const uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0xC3, 0xD4, 0xE5};
    std::copy(mac, mac + 6, adapter.mac);
    plat::override_adapter(adapter);
    plat::override_setting("service.digest_secret", svcsim::kDefaultSecret);
    CHttpClient::SetTimeoutForTesting(3000);
    service_ = std::make_unique<svcsim::OperatorService>();
    ASSERT_TRUE(service_->start(ip, port)) << "cannot listen on " << ip << ":" << port;
  }
  void TearDown() override {
    service_.reset();
    CHttpClient::SetTimeoutForTesting(0);
    plat::override_setting("service.digest_secret", std::nullopt);
    plat::reset_adapter_override();
  }
  svcsim::OperatorService& service() { return *service_; }

  std::unique_ptr<svcsim::OperatorService> service_;
};

}  // namespace vetratest
