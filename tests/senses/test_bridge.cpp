// The bridge seen from outside: a real HTTP client on loopback against a
// bridge on a free port, with the clock under the test's hand.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "core/app_state.h"
#include "support/doubles.h"
#include "senses/bridge.h"

namespace qv {
namespace {

const std::string KEY = "0123456789abcdef01234567";

struct Reply {
  long status = 0;
  std::string body;
  std::string headers;
  double seconds = 0;
};

size_t collect(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

Reply http(uint16_t port, const std::string& method, const std::string& target,
           const std::vector<std::string>& headers = {}, const std::optional<std::string>& body = std::nullopt) {
  CURL* c = curl_easy_init();
  Reply r;
  std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(c, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &r.body);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &r.headers);
  if (method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(body->size()));
  }
  curl_slist* list = nullptr;
  bool expect_given = false;
  for (auto& h : headers) {
    list = curl_slist_append(list, h.c_str());
    expect_given = expect_given || h.rfind("Expect:", 0) == 0;
  }
  if (!expect_given) list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  CURLcode rc = curl_easy_perform(c);
  EXPECT_EQ(rc, CURLE_OK) << curl_easy_strerror(rc);
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &r.status);
  curl_easy_getinfo(c, CURLINFO_TOTAL_TIME, &r.seconds);
  curl_slist_free_all(list);
  curl_easy_cleanup(c);
  return r;
}

std::string json_string(const std::string& body, const std::string& key) {
  std::smatch m;
  std::regex re("\"" + key + "\":\"([^\"]*)\"");
  return std::regex_search(body, m, re) ? m[1].str() : "";
}

int connect_to(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

class BridgeTest : public ::testing::Test {
 protected:
  // The bridge's own read timeout: a request of a slow, loaded run is never
  // cut. The test of stalled clients has a short one of its own.
  explicit BridgeTest(int read_timeout_ms = BRIDGE_READ_TIMEOUT_MS) : read_timeout_ms_(read_timeout_ms) {}
  void SetUp() override {
    BRIDGE_OBSERVING = true;
    LAST_TAB_REPORT.set(std::nullopt);
    EXTENSION_VERSION.set(std::nullopt);
    bridge = std::make_unique<Bridge>(BridgeOptions{KEY, 0, read_timeout_ms_}, fake);
    ASSERT_TRUE(bridge->bind());
    port = bridge->port();
    server = std::thread([this] { bridge->serve(); });
  }
  void TearDown() override {
    bridge->stop();
    server.join();
  }

  std::string nonce() {
    Reply r = http(port, "GET", "/challenge?n=abc");
    EXPECT_EQ(r.status, 200);
    return json_string(r.body, "nonce");
  }
  std::vector<std::string> proved(const std::string& n, const std::string& extra = "") {
    std::vector<std::string> h{"x-observer-nonce: " + n, "x-observer-proof: " + hmac_hex(KEY, "extension:" + n)};
    if (!extra.empty()) h.push_back(extra);
    return h;
  }
  Reply report(const std::string& body = R"({"url":"https://example.org/a","title":"A","hint":"h"})",
               const std::string& extra = "") {
    return http(port, "POST", "/context", proved(nonce(), extra), body);
  }

  FakeClock fake;
  std::unique_ptr<Bridge> bridge;
  std::thread server;
  uint16_t port = 0;

 private:
  int read_timeout_ms_;
};

class StalledBridgeTest : public BridgeTest {
 protected:
  // Long enough that a loaded run still reads the good request in time, short
  // enough that the stalled ones are seen to be dropped.
  StalledBridgeTest() : BridgeTest(3000) {}
};

TEST(BridgeProofs, HmacMatchesRfc4231) {
  struct Case {
    std::string key, data, mac;
  };
  std::string k25;
  for (int i = 1; i <= 25; ++i) k25.push_back(static_cast<char>(i));
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
      {k25, std::string(50, '\xcd'), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {std::string(131, '\xaa'),
       "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
       "hashed before being used by the HMAC algorithm.",
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
  };
  for (const auto& c : cases) EXPECT_EQ(hmac_hex(c.key, c.data), c.mac);
}

TEST(BridgeProofs, NonceDigitsAreTopNibbles) {
  uint32_t values[] = {0x0FFFFFFF, 0xF0000000, 0xA1234567, 0x5FFFFFFF};
  size_t i = 0;
  EXPECT_EQ(random_hex_nonce([&] { return values[i++ % 4]; }, 6), "0fa50f");
}

TEST(BridgeBody, ReadingRules) {
  struct Case {
    std::string body;
    bool ok;
    Report want;
  };
  const Case cases[] = {
      {R"({"url":"u","title":"t","hint":"h"})", true, {"u", "t", "h"}},
      {R"( {"url":"u","n":5,"x":{"a":[1]}} )", true, {"u", "", ""}},
      {R"(["u","t"])", true, {"u", "t", ""}},
      {R"([])", true, {}},
      {R"(["u","t","h","x"])", false, {}},
      {R"({"url":null})", false, {}},
      {R"({"url":"a","url":"b"})", false, {}},
      {R"({"url":1})", false, {}},
      {R"({"url":"u"} x)", false, {}},
      {R"({"URL":"u"})", true, {}},
      {"", false, {}},
      {R"("u")", false, {}},
  };
  for (const auto& c : cases) {
    auto r = parse_report(c.body);
    EXPECT_EQ(r.has_value(), c.ok) << c.body;
    if (r && c.ok) {
      EXPECT_EQ(*r, c.want) << c.body;
    }
  }
}

TEST_F(BridgeTest, ChallengeSignsTheRawQueryValue) {
  struct Case {
    std::string target;
    std::string signed_n;  // empty: refused
  };
  const Case cases[] = {
      {"/challenge", ""},
      {"/challenge?n=", ""},
      {"/challenge?x=1", ""},
      {"/challenge?n=" + std::string(129, 'a'), ""},
      {"/challenge?n=" + std::string(128, 'a'), std::string(128, 'a')},
      {"/challenge?x=1&n=abc&y=2", "abc"},
      {"/challenge?token=abc", "abc"},
      {"/challenge?n=a%20b", "a%20b"},
  };
  const std::regex shape(R"(\{"proof":"[0-9a-f]{64}","nonce":"[0-9]+-[0-9a-f]{16}","accepting":true\})");
  for (const auto& c : cases) {
    Reply r = http(port, "GET", c.target);
    EXPECT_NE(r.headers.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
    if (c.signed_n.empty()) {
      EXPECT_EQ(r.status, 400) << c.target;
      EXPECT_EQ(r.body, "bad nonce");
      continue;
    }
    EXPECT_EQ(r.status, 200) << c.target;
    EXPECT_TRUE(std::regex_match(r.body, shape)) << r.body;
    EXPECT_EQ(json_string(r.body, "proof"), hmac_hex(KEY, "app-proof" + c.signed_n)) << c.target;
    EXPECT_EQ(json_string(r.body, "nonce").substr(0, json_string(r.body, "nonce").find('-')),
              std::to_string(fake.unix_millis()));
  }
  BRIDGE_OBSERVING = false;
  EXPECT_NE(http(port, "GET", "/challenge?n=1").body.find("\"accepting\":false}"), std::string::npos);
}

TEST_F(BridgeTest, AnswersCarryTheDateInHttpForm) {
  const std::pair<uint64_t, const char*> cases[] = {
      {1'797'421'507, "Date: Wed, 16 Dec 2026 11:45:07 GMT\r\n"},
      {1'709'210'096, "Date: Thu, 29 Feb 2024 12:34:56 GMT\r\n"},
      {0, "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n"},
  };
  for (const auto& [unix, line] : cases) {
    fake.set_unix_seconds(unix);
    Reply r = http(port, "GET", "/nothing");
    EXPECT_NE(r.headers.find(line), std::string::npos) << r.headers;
  }
}

TEST_F(BridgeTest, OtherRequestsAreNotFound) {
  for (auto [method, target] : std::vector<std::pair<std::string, std::string>>{
           {"GET", "/challenge/?n=1"}, {"POST", "/challenge?n=1"}, {"GET", "/context"},
           {"OPTIONS", "/context"}, {"PUT", "/context"}, {"get", "/challenge?n=1"}, {"GET", "/"}}) {
    Reply r = http(port, method, target);
    EXPECT_EQ(r.status, 404) << method << " " << target;
    EXPECT_EQ(r.body, "not found");
  }
  Reply head = http(port, "HEAD", "/challenge?n=1");
  EXPECT_EQ(head.status, 404);
  EXPECT_EQ(head.body, "");
}

TEST_F(BridgeTest, AcceptedReportIsKeptAndItsNonceUsedUp) {
  std::string n = nonce();
  Reply r = http(port, "POST", "/context", proved(n, "x-observer-ext-version: 2.0.1"),
                 R"({"url":"https://example.org/a","title":"Tab","hint":"h"})");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(r.body, "");
  EXPECT_NE(r.headers.find("Content-Type: text/plain; charset=UTF-8\r\n"), std::string::npos);
  auto tab = recent_tab(fake);
  ASSERT_TRUE(tab);
  EXPECT_EQ(tab->url, "https://example.org/a");
  EXPECT_EQ(tab->title, "Tab");
  EXPECT_EQ(tab->at, fake.unix_seconds());
  EXPECT_EQ(extension_version(fake), (std::pair<std::string, uint64_t>{"2.0.1", 0}));

  fake.advance_seconds(1);
  Reply again = http(port, "POST", "/context", proved(n), R"({"url":"x"})");
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, "stale or unknown challenge");
}

TEST_F(BridgeTest, RefusedReportsInCheckOrder) {
  // No nonce, an unknown nonce, a wrong proof, an upper-case proof.
  EXPECT_EQ(http(port, "POST", "/context", {}, "{}").body, "stale or unknown challenge");
  EXPECT_EQ(http(port, "POST", "/context", proved("1-00"), "{}").body, "stale or unknown challenge");
  std::string n = nonce();
  Reply bad = http(port, "POST", "/context", {"x-observer-nonce: " + n, "x-observer-proof: 00"}, "{}");
  EXPECT_EQ(bad.status, 403);
  EXPECT_EQ(bad.body, "bad proof");
  EXPECT_EQ(http(port, "POST", "/context", proved(n), "{}").body, "stale or unknown challenge");
  n = nonce();
  std::string upper = hmac_hex(KEY, "extension:" + n);
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(http(port, "POST", "/context", {"x-observer-nonce: " + n, "x-observer-proof: " + upper}, "{}").body,
            "bad proof");

  // Observing off answers 409 before the nonce is looked at, which stays usable.
  n = nonce();
  BRIDGE_OBSERVING = false;
  Reply off = http(port, "POST", "/context", proved(n), "{}");
  EXPECT_EQ(off.status, 409);
  EXPECT_EQ(off.body, "not observing");
  BRIDGE_OBSERVING = true;
  EXPECT_EQ(http(port, "POST", "/context", proved(n), "{}").status, 204);
  EXPECT_FALSE(LAST_TAB_REPORT.get()->url.size());
}

TEST_F(BridgeTest, ChallengeProofNeverServesAsReportProof) {
  // /challenge signs the app's label followed by any text: asking it to sign
  // whatever would complete the extension's label must not give a valid proof.
  std::string n = nonce();
  std::string ext(EXTENSION_PROOF_LABEL), app(APP_PROOF_LABEL);
  std::string tail = ext.starts_with(app) ? ext.substr(app.size()) : ext;
  Reply signed_reply = http(port, "GET", "/challenge?n=" + tail + n);
  std::string forged = json_string(signed_reply.body, "proof");
  ASSERT_EQ(forged.size(), 64u);
  EXPECT_EQ(http(port, "POST", "/context", {"x-observer-nonce: " + n, "x-observer-proof: " + forged}, "{}").body,
            "bad proof");
}

TEST_F(BridgeTest, ChallengesExpireOnTheMonotonicClock) {
  std::string n20 = nonce();
  fake.advance_seconds(20);
  EXPECT_EQ(http(port, "POST", "/context", proved(n20), "{}").status, 204);
  std::string n21 = nonce();
  fake.advance_seconds(21);
  EXPECT_EQ(http(port, "POST", "/context", proved(n21), "{}").body, "stale or unknown challenge");
  // Turning the wall clock back keeps no challenge alive.
  std::string back = nonce();
  fake.advance_seconds(21);
  fake.set_unix_seconds(fake.unix_seconds() - 3600);
  EXPECT_EQ(http(port, "POST", "/context", proved(back), "{}").body, "stale or unknown challenge");
}

TEST_F(BridgeTest, AtMost65ChallengesAreOpen) {
  std::vector<std::string> nonces;
  for (int i = 0; i < 66; ++i) nonces.push_back(nonce());
  EXPECT_EQ(http(port, "POST", "/context", proved(nonces[0]), "{}").body, "stale or unknown challenge");
  EXPECT_EQ(http(port, "POST", "/context", proved(nonces[1]), "{}").status, 204);
}

TEST_F(BridgeTest, RateLimit) {
  uint64_t throttled = BRIDGE_THROTTLED.load();
  EXPECT_EQ(report().status, 204);
  fake.advance_millis(699);
  Reply soon = report();
  EXPECT_EQ(soon.status, 429);
  EXPECT_EQ(soon.body, "too many reports");
  EXPECT_EQ(BRIDGE_THROTTLED.load(), throttled + 1);
  fake.advance_millis(1);
  EXPECT_EQ(report().status, 204);
  // 40 accepted in this window; the 41st and later are refused and counted.
  for (int i = 2; i < 40; ++i) {
    fake.advance_millis(700);
    ASSERT_EQ(report().status, 204) << i;
  }
  fake.advance_millis(700);
  EXPECT_EQ(report().status, 429);
  fake.advance_millis(700);
  EXPECT_EQ(report().status, 429);
  EXPECT_EQ(BRIDGE_THROTTLED.load(), throttled + 3);
  throttled += 3;
  // The window began with the first report, 41 * 700 ms ago; it ends only
  // once more than 60000 ms have passed.
  fake.advance_millis(60'000 - 700 * 41);
  EXPECT_EQ(report().status, 429);
  fake.advance_millis(1);
  EXPECT_EQ(report().status, 204);
}

TEST_F(BridgeTest, ExtensionVersionHeader) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> stored;
  };
  const Case cases[] = {
      {"  1.2.3 ", "1.2.3"},
      {"1.2.3-beta", std::nullopt},
      {"", std::nullopt},
      {std::string(25, '7'), std::string(20, '7')},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXTENSION_VERSION.set("old");
    fake.advance_millis(1000);
    ASSERT_EQ(report(R"({"url":"u"})", !c.header          ? ""
                                   : c.header->empty() ? "x-observer-ext-version;"
                                                       : "x-observer-ext-version: " + *c.header).status, 204);
    EXPECT_EQ(EXTENSION_VERSION.get(), c.stored) << c.header.value_or("(absent)");
  }
}

TEST_F(BridgeTest, BodyIsCutAndFieldsShortened) {
  std::string padded = R"({"url":"u"})";
  padded.resize(64'001, ' ');
  EXPECT_EQ(report(padded).status, 204);
  fake.advance_millis(1000);
  std::string big = R"({"url":")" + std::string(64'100, 'a') + R"("})";
  Reply cut = report(big);
  EXPECT_EQ(cut.status, 400);
  EXPECT_EQ(cut.body, "bad body");
  EXPECT_EQ(LAST_TAB_REPORT.get()->url, "u");

  fake.advance_millis(1000);
  std::string emoji;
  for (int i = 0; i < 600; ++i) emoji += "\xF0\x9F\x98\x80";
  ASSERT_EQ(report(R"({"url":")" + std::string(2500, 'x') + R"(","title":")" + emoji + R"("})").status, 204);
  auto tab = LAST_TAB_REPORT.get();
  EXPECT_EQ(tab->url, std::string(2000, 'x'));
  EXPECT_EQ(tab->title.size(), 500u * 4);

  // A chunked body and one that waits for the interim answer read the same.
  fake.advance_millis(1000);
  Reply chunked = report(R"(["chunked"])", "Transfer-Encoding: chunked");
  EXPECT_EQ(chunked.status, 204);
  EXPECT_EQ(LAST_TAB_REPORT.get()->url, "chunked");
  fake.advance_millis(1000);
  Reply expect = report(R"(["continued"])", "Expect: 100-continue");
  EXPECT_EQ(expect.status, 204);
  // The interim answer came (without it curl sends the body after a second).
  EXPECT_NE(expect.headers.find("HTTP/1.1 100 Continue\r\n"), std::string::npos) << expect.headers;
  EXPECT_EQ(LAST_TAB_REPORT.get()->url, "continued");
}

TEST_F(BridgeTest, TabAgesOnTheMonotonicClock) {
  EXPECT_FALSE(tab_age(fake));
  EXPECT_FALSE(extension_version(fake));
  ASSERT_EQ(report().status, 204);
  fake.advance_seconds(45);
  EXPECT_TRUE(recent_tab(fake));
  fake.set_unix_seconds(fake.unix_seconds() - 7200);  // the wall clock steps back
  fake.advance_millis(999);
  EXPECT_TRUE(recent_tab(fake));
  fake.advance_millis(1);
  EXPECT_FALSE(recent_tab(fake));
  EXPECT_EQ(tab_age(fake), 46u);
  fake.advance_seconds(100);
  EXPECT_EQ(tab_age(fake), 146u);
}

TEST_F(BridgeTest, RefusesForeignHostsAndWebOrigins) {
  std::string p = std::to_string(port);
  struct Case {
    std::string header;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"Host: evil.example:" + p, 403, "bad host"},
      {"Host: 127.0.0.1:" + std::to_string(port + 1), 403, "bad host"},
      {"Host: 127.0.0.1", 403, "bad host"},
      {"Host: LOCALHOST:" + p, 200, ""},
      {"Origin: https://evil.example", 403, "bad origin"},
      {"Origin: http://127.0.0.1:" + p, 403, "bad origin"},
      {"Origin: null", 403, "bad origin"},
      {"Origin: chrome-extension://abcdef", 200, ""},
      {"Origin: moz-extension://1234-5678", 200, ""},
  };
  for (const auto& c : cases) {
    Reply r = http(port, "GET", "/challenge?n=1", {c.header});
    EXPECT_EQ(r.status, c.status) << c.header;
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.header;
    }
  }
  Reply r = http(port, "POST", "/context", {"Origin: https://evil.example"}, "{}");
  EXPECT_EQ(r.body, "bad origin");
}

TEST_F(StalledBridgeTest, StalledConnectionIsDropped) {
  int silent = connect_to(port);
  int halfway = connect_to(port);
  std::string part = "GET /challenge?n=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  ASSERT_EQ(send(halfway, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
  Reply r = http(port, "GET", "/challenge?n=1");
  EXPECT_EQ(r.status, 200);
  // Answered while both stalled clients were still connected: it did not wait
  // for their deadlines.
  for (int fd : {silent, halfway}) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "a stalled client was dropped before the good one was answered";
  }
  for (int fd : {silent, halfway}) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 30'000), 1);  // closed at its deadline, however slow the run
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed without an answer
    close(fd);
  }
}

// The status line of the answer to raw request bytes.
std::string raw_status(uint16_t port, const std::string& request) {
  int fd = connect_to(port);
  size_t sent = 0;
  while (sent < request.size()) {
    ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  char buf[4096];
  for (ssize_t n; answer.find("\r\n") == std::string::npos && (n = recv(fd, buf, sizeof buf, 0)) > 0;)
    answer.append(buf, static_cast<size_t>(n));
  close(fd);
  return answer.substr(0, answer.find("\r\n"));
}

TEST_F(BridgeTest, HeadLimitIsExact) {
  const std::string start = "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Pad: ";
  auto head_of = [&](size_t total) { return start + std::string(total - start.size() - 4, 'a') + "\r\n\r\n"; };
  EXPECT_EQ(raw_status(port, head_of(BRIDGE_HEAD_MAX_BYTES)), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(raw_status(port, head_of(BRIDGE_HEAD_MAX_BYTES + 1)), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(raw_status(port, head_of(24 * 1024)), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(raw_status(port, "GET /" + std::string(20'000, 'x') + " HTTP/1.1\r\n\r\n"), "HTTP/1.1 400 Bad Request");
}

// Idle clients hold a slot each until their deadline, never the bridge: a
// real challenge is answered while they are all still connected.
TEST(BridgeConnections, IdleClientsNeverDelayAChallenge) {
  BRIDGE_OBSERVING = true;
  FakeClock fake;
  Bridge bridge(BridgeOptions{KEY, 0, 8'000}, fake);
  ASSERT_TRUE(bridge.bind());
  std::thread server([&] { bridge.serve(); });
  std::vector<int> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(connect_to(bridge.port()));
  Reply r = http(bridge.port(), "GET", "/challenge?n=1");
  EXPECT_EQ(r.status, 200);
  for (int fd : idle) {
    pollfd p{fd, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0) << "an idle client was dropped before the challenge was answered";
  }
  for (int fd : idle) close(fd);
  bridge.stop();
  server.join();
}

TEST(BridgePort, TakenPortIsRecorded) {
  // Whoever holds the port, the bridge cannot have it and says so.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(BRIDGE_PORT);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool mine = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0;
  BRIDGE_PORT_TAKEN = false;
  FakeClock clock;
  run_bridge(KEY, clock);  // returns at once: the port is held
  EXPECT_TRUE(BRIDGE_PORT_TAKEN.load()) << (mine ? "held by the test" : "held by another process");
  close(fd);
  BRIDGE_PORT_TAKEN = false;
}

}  // namespace
}  // namespace qv
