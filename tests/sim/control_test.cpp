// The simulated service's control interface: its wire encoding, and calls
// through HTTP as a test program under Wine makes them (creating services
// and stores, long values in pieces, and every kind of call it refuses).
#include "sim/service/control_service.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "sim/service/control_wire.h"

namespace {

using namespace svcsim;

TEST(ControlWire, EveryByteSurvivesEncodingAndFieldsKeepTheirBoundaries) {
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  const std::string encoded = wire::encode(all);
  EXPECT_EQ(encoded.find_first_of(" \n&=+?#"), std::string::npos);
  EXPECT_EQ(wire::decode(encoded), all);

  const std::vector<std::string> fields = {"", "a b", "\x93\x8C\x8B\x9E", "line\nend", "", "%41"};
  EXPECT_EQ(wire::split(wire::join(fields)), fields);
  EXPECT_EQ(wire::split(""), std::vector<std::string>{""});
}

TEST(ControlWire, MalformedTextIsRefused) {
  for (const char* bad : {"%", "%4", "%zz", "a b", "a+b", "%4G", "\xff"}) {
    EXPECT_FALSE(wire::decode(bad)) << bad;
  }
  struct Case {
    const char* text;
    long long lo, hi;
    std::optional<long long> value;
  };
  // clang-format off
  const Case cases[] = {
      {"0", 0, 10, 0},          {"10", 0, 10, 10},   {"11", 0, 10, std::nullopt}, {"-1", -1, 1, -1},
      {"", 0, 10, std::nullopt}, {"1x", 0, 10, std::nullopt}, {"+1", 0, 10, std::nullopt},
      {"-", -5, 5, std::nullopt}, {"99999999999999999999", 0, 10, std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(wire::to_number(c.text, c.lo, c.hi), c.value) << c.text;
}

TEST(ControlWire, OnlyLoopbackAddresses) {
  for (const char* ip : {"127.0.0.1", "127.0.0.8", "127.255.255.254"}) EXPECT_TRUE(is_loopback_ipv4(ip)) << ip;
  for (const char* ip : {"10.0.0.1", "0.0.0.0", "127.0.0", "127.0.0.1.5", "127.0.0.256", "127..0.1", "localhost",
                         "127.0.0.-1", "", "::1", "1127.0.0.1"}) {
    EXPECT_FALSE(is_loopback_ipv4(ip)) << ip;
  }
}

class ControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(control_.start("127.0.0.1", 0));
    client_ = std::make_unique<httplib::Client>("127.0.0.1", control_.port());
  }
  // The answer's lines split into fields; status 0 when the call failed.
  struct Reply {
    int status = 0;
    std::vector<std::vector<std::string>> rows;
  };
  Reply Call(const std::string& method, const std::string& object, const std::vector<std::string>& args = {}) {
    std::string target = "/call?m=" + wire::encode(method);
    if (!object.empty()) target += "&o=" + wire::encode(object);
    for (const auto& a : args) target += "&a=" + wire::encode("v" + a);
    return Raw(target);
  }
  Reply Raw(const std::string& target) {
    Reply reply;
    auto res = client_->Get(target);
    if (!res) return reply;
    reply.status = res->status;
    if (res->status != 200) return reply;
    for (auto line : wire::lines(res->body)) reply.rows.push_back(wire::split(line).value());
    return reply;
  }
  std::string Value(const std::string& method, const std::string& object, const std::vector<std::string>& args = {}) {
    const Reply r = Call(method, object, args);
    EXPECT_EQ(r.status, 200) << method;
    return r.rows.empty() || r.rows[0].empty() ? std::string() : r.rows[0][0];
  }

  ControlService control_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(ControlTest, AServiceWithAStoreAnswersTheLobbyAndRecordsWhatItGot) {
  const std::string s = Value("service.new", "");
  const Reply store = Call("store.new", "", {":memory:"});
  ASSERT_EQ(store.status, 200);
  ASSERT_EQ(store.rows.at(0).size(), 3u);
  const std::string l = store.rows[0][0];
  EXPECT_EQ(store.rows[0][1], "1") << store.rows[0][2];
  ASSERT_EQ(Value("start", s, {"127.0.0.1", "0"}), "1");
  const int port = std::stoi(Value("port", s));
  EXPECT_EQ(Value("attach", l, {s}), "1");
  EXPECT_EQ(Value("add_card", l, {"0123456789", "1", "7"}), "1");

  httplib::Client lobby("127.0.0.1", port);
  auto res = lobby.Get("/zeflobby/LobbyCard.cgi?cmd=check&card_id=0123456789");
  ASSERT_TRUE(res);
  EXPECT_NE(res->body.find("<limit_count>7</limit_count>"), std::string::npos) << res->body;

  const Reply card = Call("card", l, {"0123456789"});
  EXPECT_EQ(card.rows.at(0), (std::vector<std::string>{"1", "0123456789", "", "1", "7", "0"}));
  const Reply reqs = Call("take_requests", s);
  ASSERT_EQ(reqs.rows.size(), 1u);
  EXPECT_EQ(reqs.rows[0][1], "/zeflobby/LobbyCard.cgi");
  EXPECT_EQ(reqs.rows[0][2], "cmd=check&card_id=0123456789");
  EXPECT_TRUE(Call("requests", s).rows.empty());

  // A queued fault reaches the service.
  std::vector<std::string> fault = wire::fault_fields(Fault::status(503));
  fault.push_back("1");
  EXPECT_EQ(Value("inject", s, fault), "1");
  res = lobby.Get("/zeflobby/LobbyCard.cgi?cmd=check&card_id=0123456789");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 503);

  EXPECT_EQ(Value("delete", s), "1");
  EXPECT_FALSE(lobby.Get("/"));  // deleting stops it
  EXPECT_EQ(Call("port", s).status, 400);
}

TEST_F(ControlTest, ALongValueArrivesInPieces) {
  const std::string s = Value("service.new", "");
  ASSERT_EQ(Value("start", s, {"127.0.0.1", "0"}), "1");
  std::string image;
  for (int i = 0; i < 20000; ++i) image += static_cast<char>(i * 7);
  const std::string b = Value("blob.new", "");
  for (std::size_t at = 0; at < image.size(); at += 1000) {
    ASSERT_EQ(Value("blob.append", b, {image.substr(at, 1000)}), "1");
  }
  const Reply set = Raw("/call?m=set_news_image&o=" + s + "&a=" + wire::encode("vpic.jpeg") +
                        "&a=" + wire::encode("b" + b.substr(1)));
  ASSERT_EQ(set.status, 200);
  httplib::Client news("127.0.0.1", std::stoi(Value("port", s)));
  auto res = news.Get("/news/pic.jpeg");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, image);
  // A blob is used up by the call that takes it.
  EXPECT_EQ(Raw("/call?m=set_news_image&o=" + s + "&a=vx&a=" + wire::encode("b" + b.substr(1))).status, 400);
}

TEST_F(ControlTest, RefusesWhatItCannotServe) {
  const std::string s = Value("service.new", "");
  const std::string too_many = [] {
    std::string t = "/call?m=stop&o=";
    for (std::size_t i = 0; i <= wire::kMaxArgs; ++i) t += "&a=v";
    return t;
  }();
  struct Case {
    std::string target;
    const char* why;
  };
  const Case cases[] = {
      {"/call?m=start&o=" + s + "&a=v10.0.0.1&a=v0", "not a loopback address"},
      {"/call?m=start&o=" + s + "&a=v127.0.0.1&a=v65536", "port out of range"},
      {"/call?m=start&o=" + s + "&a=v127.0.0.1", "an argument missing"},
      {"/call?m=set_certify_error&o=" + s + "&a=v12x", "not a number"},
      {"/call?m=launch&o=" + s, "unknown method"},
      {"/call?m=port&o=s999", "unknown object"},
      {"/call?m=port&o=zz", "malformed object"},
      {"/call?m=store.new&a=v%2Ftmp%2Fx.db", "a store file on this machine"},
      {"/call?m=port&o=" + s + "&a=x1", "an argument of no kind"},
      {"/call?m=port&o=" + s + "&a=v%", "a broken escape"},
      {"/call?m=port&o=" + s + "&q=1", "an unknown key"},
      {"/other?m=port&o=" + s, "another page"},
      {too_many, "too many arguments"},
      {"/call?m=blob.append&o=b1&a=v" + std::string(8000, 'x'), "a request line too long"},
  };
  for (const Case& c : cases) {
    const Reply r = Raw(c.target);
    EXPECT_NE(r.status, 200) << c.why;
  }
  const auto post = client_->Post("/call?m=service.new", "", "text/plain");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 405);
  EXPECT_EQ(Value("running", s), "0");  // none of it started the service
}

TEST_F(ControlTest, AStartTakesTheAddressFromAForgottenService) {
  const std::string first = Value("service.new", "");
  ASSERT_EQ(Value("start", first, {"127.0.0.1", "0"}), "1");
  const std::string port = Value("port", first);
  const std::string second = Value("service.new", "");
  EXPECT_EQ(Value("start", second, {"127.0.0.1", port}), "1");
  EXPECT_EQ(Value("running", first), "0");
}

}  // namespace
