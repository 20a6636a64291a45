/*
 * Tests the members proxy. lh_fetch reads a page's url, method, body, headers and cancel id,
 * refuses any url that does not start byte for byte with the allowed prefix, and otherwise runs
 * fetch_upstream, answering once with status, lower-cased headers and a base64 body.
 * fetch_upstream builds the request, follows a narrow set of redirects within the prefix, decodes
 * gzip, and limits headers, body size and stalls. TestServer is a scripted local server that
 * records every request it receives, so tests can see what reached the network.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "framework/task_pool.hpp"
#include "integration/desktop_integration.hpp"
#include "proxy/proxy.hpp"
#include "test_server.hpp"

using namespace zl::proxy;
using zl::fw::CommandCall;
using zl::fw::CommandReply;
using zl::test::RawRequest;
using zl::test::ScriptedResponse;
using zl::test::TestServer;
using json = nlohmann::json;

namespace {

using Lines = std::vector<std::string>;

// Builds a raw HTTP/1.1 response with the fixed reason phrase X; with length false no
// Content-Length is added, for bodies framed another way, such as chunked.
std::string http(int status, const Lines& headers, const std::string& body, bool length = true) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " X\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  if (length) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

ScriptedResponse respond(int status, const Lines& headers = {}, const std::string& body = "") {
  return {http(status, headers, body)};
}

// Compresses with zlib in gzip framing: window bits 15 + 16 ask deflateInit2 for a gzip header and
// trailer. The buffer is deflateBound plus slack, so the single Z_FINISH call can complete, and it
// is cut to total_out afterwards.
std::string gzip(const std::string& data) {
  z_stream zs{};
  deflateInit2(&zs, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

ProxyReply reply_of(const FetchResult& r) {
  // A failed exchange records a test failure but still returns an empty reply, so the test goes on
  // and reports its other expectations.
  if (auto* e = std::get_if<std::string>(&r)) ADD_FAILURE() << "exchange failed: " << *e;
  return std::holds_alternative<ProxyReply>(r) ? std::get<ProxyReply>(r) : ProxyReply{};
}

std::string error_of(const FetchResult& r) {
  // This mirrors reply_of: an unexpected success is a failure and yields the empty string.
  if (std::holds_alternative<ProxyReply>(r)) ADD_FAILURE() << "exchange succeeded, status " << std::get<ProxyReply>(r).status;
  return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
}

// Rules that let an exchange reach `server` (and redirect within it), with short waits.
ExchangeRules rules_for(const TestServer& server, std::chrono::seconds stall = std::chrono::seconds(30)) {
  ExchangeRules rules;
  // The prefix is the server's origin plus a slash, so only paths on this server pass. One second
  // to connect keeps failing cases quick, and the stall limit stays at 30 s unless a test shortens
  // it.
  rules.allowed_prefix = server.origin() + "/";
  rules.connect_timeout = std::chrono::seconds(1);
  rules.stall_timeout = stall;
  return rules;
}

FetchResult get(const std::string& url, std::optional<HeaderMap> headers = std::nullopt, const ExchangeRules& rules = {}) {
  return fetch_upstream(url, "GET", std::nullopt, std::move(headers), rules);
}

// Runs the command the way the framework does and waits for its one answer.
CommandReply call_lh_fetch(json args, std::string_view prefix) {
  // Only the first answer sets the promise, because a second set_value would throw. The count is
  // checked as soon as lh_fetch returns, so lh_fetch must have answered exactly once by then.
  std::promise<CommandReply> answer;
  int answers = 0;
  CommandCall call{"lh_fetch", std::move(args), [&](CommandReply r) {
                     if (++answers == 1) answer.set_value(std::move(r));
                   }};
  ExchangeRules rules;
  rules.allowed_prefix = std::string(prefix);
  lh_fetch(std::move(call), rules);
  EXPECT_EQ(answers, 1);
  return answer.get_future().get();
}

TEST(ProxyConfig, MembersPrefixIsTheScriptsBaseUrlWithASlash) {
  // The prefix is the build's members origin plus one slash. Without that slash it must equal the
  // value the page script assigns to LH, and it must use https.
  EXPECT_EQ(MEMBERS_URL_PREFIX, std::string(ZL_MEMBERS_ORIGIN) + "/");
  const std::string lh = "var LH = '" + std::string(MEMBERS_URL_PREFIX.substr(0, MEMBERS_URL_PREFIX.size() - 1)) + "';";
  EXPECT_NE(zl::integration::DESKTOP_INTEGRATION_SCRIPT.find(lh), std::string_view::npos);
  EXPECT_EQ(MEMBERS_URL_PREFIX.rfind("https://", 0), 0u);
}

// Argument reading and the allow-prefix check, through the command itself.
TEST(LhFetch, ArgumentsAndPrefix) {
  // Every case either fails in argument reading or the prefix check, and must then never reach the
  // server, or passes and gets the server's 200.
  TestServer server([](const RawRequest&, std::size_t) { return respond(200, {}, "ok"); });
  const std::string prefix = server.origin() + "/";
  const std::string short_prefix = server.origin();
  const std::string e = "invalid args `";
  struct Case {
    json args;
    std::string error;  // empty: the request is made and answered with 200
  };
  // Arguments are read in the order url, method, body, headers, and only the first bad one is
  // reported. Neither a JSON array nor a binary payload is an object: the array leaves url
  // missing, and the binary gets its own bytes-payload text.
  const std::vector<Case> cases = {
      {json::binary({1, 2, 3}),
       e + "url` for command `lh_fetch`: command lh_fetch expected a value for key url but the IPC call used a bytes payload"},
      {json::object(), e + "url` for command `lh_fetch`: command lh_fetch missing required key url"},
      {json::array({prefix, "GET"}), e + "url` for command `lh_fetch`: command lh_fetch missing required key url"},
      {{{"url", nullptr}, {"method", "GET"}}, e + "url` for command `lh_fetch`: invalid type: null, expected a string"},
      {{{"url", 5}, {"method", "GET"}}, e + "url` for command `lh_fetch`: invalid type: integer `5`, expected a string"},
      {{{"url", -5}, {"method", "GET"}}, e + "url` for command `lh_fetch`: invalid type: integer `-5`, expected a string"},
      {{{"url", 1.5}, {"method", "GET"}},
       e + "url` for command `lh_fetch`: invalid type: floating point `1.5`, expected a string"},
      {{{"url", 2.0}, {"method", "GET"}},
       e + "url` for command `lh_fetch`: invalid type: floating point `2.0`, expected a string"},
      {{{"url", true}, {"method", "GET"}},
       e + "url` for command `lh_fetch`: invalid type: boolean `true`, expected a string"},
      {{{"url", json::array()}, {"method", "GET"}}, e + "url` for command `lh_fetch`: invalid type: sequence, expected a string"},
      {{{"url", json::object()}, {"method", "GET"}}, e + "url` for command `lh_fetch`: invalid type: map, expected a string"},
      {{{"url", prefix}}, e + "method` for command `lh_fetch`: command lh_fetch missing required key method"},
      {{{"url", prefix}, {"method", nullptr}}, e + "method` for command `lh_fetch`: invalid type: null, expected a string"},
      {{{"url", prefix}, {"method", "GET"}, {"body", 1}},
       e + "body` for command `lh_fetch`: invalid type: integer `1`, expected a string"},
      {{{"url", prefix}, {"method", "GET"}, {"body", json::object()}},
       e + "body` for command `lh_fetch`: invalid type: map, expected a string"},
      {{{"url", prefix}, {"method", "GET"}, {"headers", json::array()}},
       e + "headers` for command `lh_fetch`: invalid type: sequence, expected a map"},
      {{{"url", prefix}, {"method", "GET"}, {"headers", "a: b"}},
       e + "headers` for command `lh_fetch`: invalid type: string \"a: b\", expected a map"},
      {{{"url", prefix}, {"method", "GET"}, {"headers", {{"x-a", "1"}, {"x-b", 2}}}},
       e + "headers` for command `lh_fetch`: invalid type: integer `2`, expected a string"},
      {{{"url", prefix}, {"method", "GET"}, {"headers", {{"x-a", nullptr}}}},
       e + "headers` for command `lh_fetch`: invalid type: null, expected a string"},
      // The first failing argument is the only one reported.
      {{{"method", 1}, {"headers", json::array()}}, e + "url` for command `lh_fetch`: command lh_fetch missing required key url"},
      {{{"url", prefix}, {"method", 1}, {"headers", json::array()}},
       e + "method` for command `lh_fetch`: invalid type: integer `1`, expected a string"},
      // Optional arguments: absent, null and empty all mean none.
      {{{"url", prefix}, {"method", "GET"}}, ""},
      {{{"url", prefix}, {"method", "GET"}, {"body", nullptr}, {"headers", nullptr}}, ""},
      {{{"url", prefix}, {"method", "GET"}, {"headers", json::object()}}, ""},
      {{{"url", prefix + "api/x?y=1"}, {"method", "POST"}, {"body", ""}, {"headers", {{"X-A", "b"}}}}, ""},
      // The prefix check: bytes as written, no parsing.
      {{{"url", short_prefix}, {"method", "GET"}}, "nicht erlaubt"},
      {{{"url", "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/"}, {"method", "GET"}}, "nicht erlaubt"},
      {{{"url", "http://localhost:" + std::to_string(server.port()) + "/"}, {"method", "GET"}}, "nicht erlaubt"},
      {{{"url", "http://u@127.0.0.1:" + std::to_string(server.port()) + "/"}, {"method", "GET"}}, "nicht erlaubt"},
      {{{"url", "https://127.0.0.1:" + std::to_string(server.port()) + "/"}, {"method", "GET"}}, "nicht erlaubt"},
      {{{"url", "http://127.0.0.1:" + std::to_string(server.port()) + "0/"}, {"method", "GET"}}, "nicht erlaubt"},
      {{{"url", " " + prefix}, {"method", "GET"}}, "nicht erlaubt"},
      {{{"url", ""}, {"method", "GET"}}, "nicht erlaubt"},
      // Passed the argument checks; the exchange itself refuses an unsound method.
      {{{"url", prefix}, {"method", "GET / HTTP/1.1\r\nX:"}}, "invalid HTTP method 'GET / HTTP/1.1\r\nX:'"},
  };
  // made counts the calls that should reach the server. After each case the server's request count
  // must equal it, so a refused call that slipped through shows at once.
  std::size_t made = 0;
  for (const auto& c : cases) {
    CommandReply r = call_lh_fetch(c.args, prefix);
    if (c.error.empty()) {
      ++made;
      ASSERT_TRUE(r.ok) << c.args.dump() << " -> " << r.error;
      EXPECT_EQ(r.value["status"], 200);
    } else {
      EXPECT_FALSE(r.ok) << c.args.dump();
      EXPECT_EQ(r.error, c.error) << c.args.dump();
    }
    EXPECT_EQ(server.requests().size(), made) << "a refused call reached the server: " << c.args.dump();
  }
  // With the build's own prefix.
  EXPECT_FALSE(check_members_url(MEMBERS_URL_PREFIX));
  EXPECT_FALSE(check_members_url(std::string(MEMBERS_URL_PREFIX) + "api/x"));
  EXPECT_EQ(check_members_url(MEMBERS_URL_PREFIX.substr(0, MEMBERS_URL_PREFIX.size() - 1)), "nicht erlaubt");
}

TEST(LhFetch, ReplyJsonForm) {
  // ProxyReply already holds the body in base64; reply_json places status, headers and body into
  // one JSON object as they are.
  EXPECT_EQ(reply_json(ProxyReply{204, {}, ""}), json::parse(R"({"status":204,"headers":{},"body":""})"));
  TestServer server([](const RawRequest&, std::size_t) {
    return respond(404, {"Content-Type: text/plain", "X-Two: 2", "x-two: 3"}, std::string("\x00\xff" "ab", 4));
  });
  // The server sends two fields named X-Two in different case. The reply keeps the first value
  // under the lower-cased name, adds the content-length the helper wrote, and base64-encodes all
  // four body bytes, the zero byte included.
  CommandReply r = call_lh_fetch({{"url", server.url("/api/y")}, {"method", "GET"}}, server.origin() + "/");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, json::parse(R"({"status":404,"headers":{"content-type":"text/plain","content-length":"4","x-two":"2"},"body":"AP9hYg=="})"));
  // The status must be an unsigned JSON number, not merely a value equal to 404.
  EXPECT_TRUE(r.value["status"].is_number_unsigned());
}

TEST(LhFetch, DispatcherTakesOnlyTheExactName) {
  // Names are matched exactly, so near misses are neither dispatched nor answered.
  for (const char* name : {"LH_FETCH", "lh_fetch ", "lh_fetc", "", "plugin:lh_fetch"}) {
    bool answered = false;
    CommandCall call{name, json::object(), [&](CommandReply) { answered = true; }};
    EXPECT_FALSE(dispatch_command(call)) << name;
    EXPECT_FALSE(answered);
  }
  // Many calls at once: each is answered exactly once, none is lost.
  constexpr int calls = 300;
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> answers;
  // Each call names a URL outside the prefix, so each is refused without network work. Answers may
  // come on other threads, hence the mutex, and the wait is bounded so a lost answer fails the
  // test instead of hanging it.
  for (int i = 0; i < calls; ++i) {
    CommandCall call{"lh_fetch", {{"url", "https://elsewhere.example/" + std::to_string(i)}, {"method", "GET"}},
                     [&](CommandReply r) {
                       std::lock_guard lock(m);
                       answers.push_back(r.error);
                       cv.notify_all();
                     }};
    EXPECT_TRUE(dispatch_command(call));
  }
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.size() == calls; }));
  for (const auto& a : answers) EXPECT_EQ(a, "nicht erlaubt");
}

TEST(FetchUpstream, RequestDefaults) {
  TestServer server([](const RawRequest&, std::size_t) { return respond(200, {}, "hi"); });
  ProxyReply r = reply_of(get(server.url("/api/x?y=1")));
  EXPECT_EQ(r.status, 200);
  // The body comes back base64-encoded: "hi" becomes "aGk=".
  EXPECT_EQ(r.body, "aGk=");
  ASSERT_EQ(server.requests().size(), 1u);
  const RawRequest q = server.requests()[0];
  EXPECT_EQ(q.request_line(), "GET /api/x?y=1 HTTP/1.1");
  EXPECT_TRUE(q.has_line("Host: 127.0.0.1:" + std::to_string(server.port()))) << q.head;
  EXPECT_TRUE(q.has_line("Accept: */*")) << q.head;
  EXPECT_TRUE(q.has_line("accept-encoding: gzip")) << q.head;
  EXPECT_TRUE(q.has_header("user-agent")) << q.head;
  for (const char* absent : {"content-length", "transfer-encoding", "expect", "content-type", "cookie", "connection"})
    EXPECT_FALSE(q.has_header(absent)) << absent << "\n" << q.head;
  // Exactly four header lines: Host with the port, Accept, accept-encoding and user-agent. No
  // length, cookie or connection header is added for a bodiless GET.
  EXPECT_EQ(q.header_lines().size(), 4u) << q.head;
}

TEST(FetchUpstream, CallerHeaders) {
  TestServer server([](const RawRequest&, std::size_t) { return respond(200); });
  // Caller headers keep their spelling. Host and Content-Length are always computed by the
  // exchange, and a caller header replaces the default of the same name in any letter case.
  HeaderMap h = {{"hOsT", "evil.example"},  {"CONTENT-LENGTH", "99"}, {"X-Custom", "Wert 1"},
                 {"user-agent", "Seite/2"}, {"ACCEPT", "text/html"}, {"Accept-Encoding", "br"},
                 {"X-Empty", ""},           {"Cookie", "a=b"}};
  reply_of(get(server.url("/h"), h));
  RawRequest q = server.requests().at(0);
  EXPECT_TRUE(q.has_line("Host: 127.0.0.1:" + std::to_string(server.port()))) << q.head;
  EXPECT_FALSE(q.has_line("hOsT: evil.example"));
  EXPECT_FALSE(q.has_header("content-length"));
  for (const char* line : {"X-Custom: Wert 1", "user-agent: Seite/2", "ACCEPT: text/html", "Accept-Encoding: br",
                           "X-Empty:", "Cookie: a=b"})
    EXPECT_TRUE(q.has_line(line)) << line << "\n" << q.head;
  // Seven lines: the computed Host plus the six caller headers other than host and content-length.
  // No default Accept, Accept-Encoding or user-agent is added beside the caller's.
  EXPECT_EQ(q.header_lines().size(), 7u) << q.head;

  // A range request asks for no encoding.
  reply_of(get(server.url("/r"), HeaderMap{{"Range", "bytes=0-9"}}));
  q = server.requests().at(1);
  EXPECT_TRUE(q.has_line("Range: bytes=0-9"));
  EXPECT_FALSE(q.has_header("accept-encoding")) << q.head;
}

TEST(FetchUpstream, RequestBodies) {
  TestServer server([](const RawRequest&, std::size_t) { return respond(201); });
  // The body is six bytes and Content-Length counts bytes, not characters; the caller's
  // Content-Type passes unchanged.
  reply_of(fetch_upstream(server.url("/b"), "POST", std::string("h\xc3\xa9llo"), HeaderMap{{"Content-Type", "application/json; charset=latin1"}}));
  reply_of(fetch_upstream(server.url("/b"), "PUT", std::string(), std::nullopt));
  reply_of(fetch_upstream(server.url("/b"), "POST", std::nullopt, std::nullopt));
  reply_of(fetch_upstream(server.url("/b"), "patch", std::string("x"), std::nullopt));
  auto q = server.requests();
  ASSERT_EQ(q.size(), 4u);
  EXPECT_EQ(q[0].request_line(), "POST /b HTTP/1.1");
  EXPECT_TRUE(q[0].has_line("Content-Length: 6")) << q[0].head;
  EXPECT_EQ(q[0].body, "h\xc3\xa9llo");
  EXPECT_TRUE(q[0].has_line("Content-Type: application/json; charset=latin1"));
  // An empty body still sends Content-Length 0, while no body at all sends no length header. The
  // method goes out in the case it was given.
  EXPECT_EQ(q[1].request_line(), "PUT /b HTTP/1.1");
  EXPECT_TRUE(q[1].has_line("Content-Length: 0")) << q[1].head;
  EXPECT_FALSE(q[1].has_header("content-type")) << q[1].head;
  EXPECT_EQ(q[2].request_line(), "POST /b HTTP/1.1");
  EXPECT_FALSE(q[2].has_header("content-length")) << q[2].head;
  EXPECT_FALSE(q[2].has_header("transfer-encoding")) << q[2].head;
  EXPECT_EQ(q[3].request_line(), "patch /b HTTP/1.1");
  for (const auto& r : q) EXPECT_FALSE(r.has_header("expect")) << r.head;

  // A large body goes out at once, without waiting for an interim answer.
  const std::string big(3 * 1024 * 1024, 'z');
  reply_of(fetch_upstream(server.url("/big"), "POST", big, std::nullopt));
  // The server must receive all 3 MiB in one exchange.
  EXPECT_EQ(server.requests().at(4).body.size(), big.size());
  EXPECT_FALSE(server.requests().at(4).has_header("expect")) << server.requests().at(4).head;
}

TEST(FetchUpstream, UnsoundRequestsFailBeforeAnythingIsSent) {
  TestServer server([](const RawRequest&, std::size_t) { return respond(200); });
  struct Case {
    std::string method;
    HeaderMap headers;
    std::string error;
  };
  // Header names must be non-empty tokens, without spaces or colons. Values may hold no CR, LF,
  // DEL or bytes above ASCII. Each refusal quotes the header as "name: value".
  const std::vector<Case> cases = {
      {"GET", {{"X-Name", "gr\xc3\xbc\xc3\x9f"}}, "Bad Header: invalid header 'X-Name: gr\xc3\xbc\xc3\x9f'"},
      {"GET", {{"Bad Name", "x"}}, "Bad Header: invalid header 'Bad Name: x'"},
      {"GET", {{"", "x"}}, "Bad Header: invalid header ': x'"},
      {"GET", {{"X-A", "a\r\nInjected: 1"}}, "Bad Header: invalid header 'X-A: a\r\nInjected: 1'"},
      {"GET", {{"X-A", std::string("a\x7f")}}, "Bad Header: invalid header 'X-A: a\x7f'"},
      {"GET", {{"X-A:", "b"}}, "Bad Header: invalid header 'X-A:: b'"},
      {"", {}, "invalid HTTP method ''"},
      {"GE T", {}, "invalid HTTP method 'GE T'"},
      {"GET\r\n", {}, "invalid HTTP method 'GET\r\n'"},
      // An 8 MB name in a header: refused as the request it is, not as a response too large.
      {"GET", {{"X-Name", std::string(8u << 20, 'n')}},
       "Bad Header: Anfrage zu groß: Adresse und Kopfzeilen haben " + std::to_string((8u << 20) + 10 + server.url("/").size() + 3) +
           " Byte, höchstens 1000000 gehen"},
  };
  // The 8 MB value is 8u << 20 = 8,388,608 bytes; the reported size adds the URL and framing and
  // is measured against the 1,000,000-byte limit. No case opens a connection, which the empty
  // request list confirms.
  for (const auto& c : cases) EXPECT_EQ(error_of(fetch_upstream(server.url("/"), c.method, std::nullopt, c.headers)), c.error);
  // Text that is not a URL fails as a bad URL, and an ftp URL fails as an unknown scheme, both
  // before any connection.
  EXPECT_EQ(error_of(get("not a url")).rfind("Bad URL: ", 0), 0u);
  EXPECT_EQ(error_of(get("ftp://127.0.0.1/")), "Unknown Scheme: unknown scheme 'ftp'");
  EXPECT_TRUE(server.requests().empty());
  // Tab and space are fine in values.
  reply_of(get(server.url("/"), HeaderMap{{"X-A", "a\tb c"}}));
  EXPECT_TRUE(server.requests().at(0).has_line("X-A: a\tb c"));
}

// A server that answers path "/r<n>" with redirect script entries.
TEST(FetchUpstream, Redirects) {
  // Each case runs against its own server, which answers its i-th request with script[i] and with
  // 500 once the script runs out. expect_status 0 means the exchange must fail with the start URL
  // followed by the suffix.
  struct Case {
    const char* name;
    std::string method;
    std::optional<std::string> body;
    std::vector<ScriptedResponse> script;  // responses in order
    int expect_status;                     // 0: an error is expected
    std::string expect_error_suffix;
    std::vector<std::string> expect_request_lines;
  };
  auto redirect = [](int status, const std::string& to) { return respond(status, {"Location: " + to}); };
  // At most four redirects are followed, and a fifth 3xx response fails even as a 304 or without
  // Location. 301, 302 and 303 turn POST and PUT into GET; 307 and 308 are followed for GET and
  // OPTIONS but not for POST or a lower-case get. "../b/c?q=1#f" resolved against /1 gives
  // /b/c?q=1 and drops the fragment.
  const std::vector<Case> cases = {
      {"four redirects then 200", "GET", std::nullopt,
       {redirect(302, "/2"), redirect(301, "/3"), redirect(307, "/4"), redirect(308, "/5"), respond(200, {}, "end")},
       200, "", {"GET /1 HTTP/1.1", "GET /2 HTTP/1.1", "GET /3 HTTP/1.1", "GET /4 HTTP/1.1", "GET /5 HTTP/1.1"}},
      {"a fifth redirect", "GET", std::nullopt,
       {redirect(302, "/2"), redirect(302, "/3"), redirect(302, "/4"), redirect(302, "/5"), redirect(302, "/6")},
       0, ": Too Many Redirects: reached max redirects (5)", {}},
      {"304 after four redirects", "GET", std::nullopt,
       {redirect(302, "/2"), redirect(302, "/3"), redirect(302, "/4"), redirect(302, "/5"), respond(304)},
       0, ": Too Many Redirects: reached max redirects (5)", {}},
      {"302 without location after four", "GET", std::nullopt,
       {redirect(302, "/2"), redirect(302, "/3"), redirect(302, "/4"), redirect(302, "/5"), respond(302)},
       0, ": Too Many Redirects: reached max redirects (5)", {}},
      {"POST then 303 becomes GET", "POST", std::string("{}"), {redirect(303, "/done"), respond(200)}, 200, "",
       {"POST /1 HTTP/1.1", "GET /done HTTP/1.1"}},
      {"PUT then 301 becomes GET", "PUT", std::string("x"), {redirect(301, "/done"), respond(200)}, 200, "",
       {"PUT /1 HTTP/1.1", "GET /done HTTP/1.1"}},
      {"HEAD stays HEAD", "HEAD", std::nullopt, {redirect(302, "/done"), respond(200)}, 200, "",
       {"HEAD /1 HTTP/1.1", "HEAD /done HTTP/1.1"}},
      {"POST then 307 is not followed", "POST", std::string("x"), {redirect(307, "/done")}, 307, "", {"POST /1 HTTP/1.1"}},
      {"OPTIONS then 308 is followed", "OPTIONS", std::nullopt, {redirect(308, "/done"), respond(200)}, 200, "",
       {"OPTIONS /1 HTTP/1.1", "OPTIONS /done HTTP/1.1"}},
      {"lower-case get is not GET", "get", std::nullopt, {redirect(307, "/done")}, 307, "", {"get /1 HTTP/1.1"}},
      {"302 without location", "GET", std::nullopt, {respond(302)}, 302, "", {"GET /1 HTTP/1.1"}},
      {"304", "GET", std::nullopt, {respond(304, {"Location: /x"})}, 304, "", {"GET /1 HTTP/1.1"}},
      {"300 with location", "GET", std::nullopt, {redirect(300, "/x")}, 300, "", {"GET /1 HTTP/1.1"}},
      {"305 with location", "GET", std::nullopt, {redirect(305, "/x")}, 305, "", {"GET /1 HTTP/1.1"}},
      {"399 is final", "GET", std::nullopt, {redirect(399, "/x")}, 399, "", {"GET /1 HTTP/1.1"}},
      {"relative location", "GET", std::nullopt, {redirect(302, "../b/c?q=1#f"), respond(200)}, 200, "",
       {"GET /1 HTTP/1.1", "GET /b/c?q=1 HTTP/1.1"}},
      {"other scheme", "GET", std::nullopt, {redirect(302, "ftp://127.0.0.1/x")}, 0, ": Unknown Scheme: unknown scheme 'ftp'", {}},
      {"unusable location", "GET", std::nullopt, {redirect(302, "http://[::1")}, 0, ": Bad URL: Bad redirection: http://[::1", {}},
      // The location is resolved before the status and method decide whether to follow.
      {"unusable location, POST then 307", "POST", std::string("x"), {redirect(307, "http://[::1")}, 0,
       ": Bad URL: Bad redirection: http://[::1", {}},
      {"unusable location on 300", "GET", std::nullopt, {redirect(300, "http://[::1")}, 0,
       ": Bad URL: Bad redirection: http://[::1", {}},
      {"POST then 308 to another scheme is not followed", "POST", std::string("x"), {redirect(308, "ftp://127.0.0.1/x")},
       308, "", {"POST /1 HTTP/1.1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const RawRequest&, std::size_t i) {
      return i < c.script.size() ? c.script[i] : respond(500);
    });
    HeaderMap headers = {{"Cookie", "a=b"}, {"Authorization", "Bearer t"}, {"X-Keep", "1"}, {"Content-Type", "text/plain"}};
    // Every start request carries credentials and other headers, so the loop below can see which
    // of them a followed redirect still sends.
    FetchResult result = fetch_upstream(server.url("/1"), c.method, c.body, headers, rules_for(server));
    if (c.expect_status == 0) {
      EXPECT_EQ(error_of(result), server.url("/1") + c.expect_error_suffix);
      continue;
    }
    ProxyReply r = reply_of(result);
    EXPECT_EQ(r.status, c.expect_status);
    auto requests = server.requests();
    std::vector<std::string> lines;
    for (const auto& q : requests) lines.push_back(q.request_line());
    EXPECT_EQ(lines, c.expect_request_lines);
    for (std::size_t i = 1; i < requests.size(); ++i) {
      // A followed redirect carries no body and no credentials; other caller headers go along.
      EXPECT_TRUE(requests[i].body.empty());
      EXPECT_FALSE(requests[i].has_header("content-length")) << requests[i].head;
      EXPECT_FALSE(requests[i].has_header("cookie")) << requests[i].head;
      EXPECT_FALSE(requests[i].has_header("authorization")) << requests[i].head;
      EXPECT_TRUE(requests[i].has_line("X-Keep: 1")) << requests[i].head;
    }
    if (c.expect_status == 307) {
      // A 307 that is not followed comes back as the reply, with its Location under the
      // lower-cased name and unchanged.
      EXPECT_EQ(r.headers["location"], "/done");
    }
  }
}

// A redirect is a new request: one that leaves the allowed address fails, and nothing (least
// of all the caller's headers) reaches the other place.
TEST(FetchUpstream, RedirectsStayWithinTheAllowedAddress) {
  // The elsewhere server must never be asked. server redirects /start to whatever location the
  // current case has set, read through the captured reference when each request arrives.
  TestServer elsewhere([](const RawRequest&, std::size_t) { return respond(200, {}, "there"); });
  std::string location;
  TestServer server([&](const RawRequest& q, std::size_t) {
    if (q.request_line().find(" /start ") != std::string::npos) return respond(302, {"Location: " + location});
    return respond(200, {}, "here");
  });
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string location;
    std::string refusal;  // empty: followed
  };
  // Another port, a protocol-relative URL to it, the name localhost and a user part all fail the
  // byte prefix check once the location is resolved. Both locations on this server are followed.
  const std::vector<Case> cases = {
      {elsewhere.url("/t"), "outside the allowed address"},
      {"//127.0.0.1:" + std::to_string(elsewhere.port()) + "/t", "outside the allowed address"},
      {"http://localhost:" + port + "/t", "outside the allowed address"},
      {"http://u@127.0.0.1:" + port + "/t", "outside the allowed address"},
      {"/within", ""},
      {server.url("/within?x=1"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.location);
    location = c.location;
    const std::size_t before = server.requests().size();
    // X-Api-Key goes along on a followed redirect, unlike Cookie and Authorization.
    FetchResult r = get(server.url("/start"), HeaderMap{{"X-Api-Key", "secret"}}, rules_for(server));
    if (c.refusal.empty()) {
      EXPECT_EQ(reply_of(r).body, base64_encode("here"));
      ASSERT_EQ(server.requests().size(), before + 2);
      EXPECT_TRUE(server.requests().back().has_line("X-Api-Key: secret"));
    } else {
      // A refused redirect names the start URL, the location as given and the reason, and the
      // server has seen only the first request.
      EXPECT_EQ(error_of(r), server.url("/start") + ": Bad URL: Bad redirection: " + c.location + ": " + c.refusal);
      EXPECT_EQ(server.requests().size(), before + 1);
    }
  }
  EXPECT_TRUE(elsewhere.requests().empty());

  // From https never to http, even where the prefix would let it pass.
  const std::pair<std::string, std::optional<std::string>> hops[] = {
      {"https://m.example/b", std::nullopt},
      {"http://m.example/b", "from https to http"},
      {"http://m.example:443/b", "from https to http"},
      {"https://m.example.evil/b", "outside the allowed address"},
  };
  // redirect_refusal takes the current URL, the target and the prefix, and returns the reason or
  // nothing. Leaving https for http wins over the prefix check, even with port 443 or an http
  // prefix, and a changed port falls outside the prefix.
  for (const auto& [to, refusal] : hops) EXPECT_EQ(redirect_refusal("https://m.example/a", to, "https://m.example/"), refusal) << to;
  EXPECT_EQ(redirect_refusal("https://m.example/a", "http://m.example/b", "http://m.example/"), "from https to http");
  EXPECT_EQ(redirect_refusal("https://m.example/a", "https://m.example:8443/b", "https://m.example/"), "outside the allowed address");
  EXPECT_EQ(redirect_refusal("http://m.example/a", "http://m.example/b", "http://m.example/"), std::nullopt);
}

// A peer that stops sending ends the exchange after the stall time-out; one that keeps sending,
// however slowly, does not.
TEST(FetchUpstream, StalledPeers) {
  const std::string body = "langsam aber stetig";
  // The path chooses the behaviour: /silent sends nothing, /half sends the head and five of ten
  // body bytes, and any other path trickles its body one step every 150 ms.
  TestServer server([&](const RawRequest& q, std::size_t) {
    const std::string line = q.request_line();
    if (line.find(" /silent ") != std::string::npos) return ScriptedResponse{"", false, {}, true};
    if (line.find(" /half ") != std::string::npos)
      return ScriptedResponse{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", false, {}, true};
    ScriptedResponse slow = respond(200, {}, body);
    slow.trickle = std::chrono::milliseconds(150);  // about 3 s in all, never 1 s without a byte
    return slow;
  });
  // With a one-second stall limit, both silent cases end after about a second, while the slow body
  // never goes a second without data.
  const ExchangeRules rules = rules_for(server, std::chrono::seconds(1));
  // A stall before the head counts as a network error prefixed with the URL; a stall inside the
  // body has its own text with no URL.
  EXPECT_EQ(error_of(get(server.url("/silent"), std::nullopt, rules)),
            server.url("/silent") + ": Network Error: stalled: less than 1 byte per second for 1 seconds");
  EXPECT_EQ(error_of(get(server.url("/half"), std::nullopt, rules)),
            "response body stalled: less than 1 byte per second for 1 seconds");
  EXPECT_EQ(reply_of(get(server.url("/slow"), std::nullopt, rules)).body, base64_encode(body));

  // A TLS peer that accepts the connection and never answers the handshake: the connect time-out.
  const std::string tls = "https://127.0.0.1:" + std::to_string(server.port()) + "/tls";
  // The test server speaks plain HTTP, so the TLS handshake gets no answer. With the stall limit
  // at 30 s, only the one-second connect time-out can end this exchange.
  std::string e = error_of(get(tls, std::nullopt, rules_for(server, std::chrono::seconds(30))));
  EXPECT_EQ(e.rfind(tls + ": Connection Failed", 0), 0u) << e;
}

// Exchanges with a stalled peer hold up no other call: refusals are answered at once, and an
// exchange with a live peer goes ahead, however many stalled ones there are.
TEST(LhFetch, StalledExchangesHoldUpNoOtherCall) {
  // Collects answer texts under a lock, because answers arrive on pool threads; wait_for gives up
  // after 20 s, so an answer that is held up fails the test.
  struct Answers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> texts;
    zl::fw::Resolver resolver() {
      return [this](CommandReply r) {
        std::lock_guard lock(m);
        texts.push_back(r.ok ? "ok" : r.error);
        cv.notify_all();
      };
    }
    bool wait_for(std::size_t n) {
      std::unique_lock lock(m);
      return cv.wait_for(lock, std::chrono::seconds(20), [&] { return texts.size() >= n; });
    }
  };
  Answers stalled, others;
  // The stalled server is held by pointer so it can be destroyed mid-test, which closes every
  // stalled connection.
  auto server = std::make_unique<TestServer>([](const RawRequest&, std::size_t) { return ScriptedResponse{"", false, {}, true}; });
  TestServer live([](const RawRequest&, std::size_t) { return respond(200, {}, "da"); });
  ExchangeRules rules = rules_for(*server);
  // A 30 s connect time-out too, so neither limit ends the stalled exchanges while the test runs.
  rules.connect_timeout = std::chrono::seconds(30);
  constexpr std::size_t kStalled = 40;  // more than the number of cores or any small fixed pool
  for (std::size_t i = 0; i < kStalled; ++i) {
    CommandCall call{"lh_fetch", {{"url", server->url("/api/" + std::to_string(i))}, {"method", "GET"}}, stalled.resolver()};
    dispatch_lh_fetch(call, rules);
  }
  // Polls for up to 500 × 20 ms = 10 s until all 40 requests have arrived.
  for (int i = 0; i < 500 && server->requests().size() < kStalled; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(server->requests().size(), kStalled);  // all of them under way at once

  const std::vector<std::pair<json, std::string>> calls = {
      {{{"url", "https://elsewhere.example/api"}, {"method", "GET"}}, "nicht erlaubt"},
      {{{"url", server->url("/api")}}, "invalid args `method` for command `lh_fetch`: command lh_fetch missing required key method"},
      {{{"url", live.url("/api/live")}, {"method", "GET"}}, "ok"},
  };
  for (const auto& [args, text] : calls) {
    CommandCall call{"lh_fetch", args, others.resolver()};
    // The live call gets rules whose prefix is the live server. The other two use the stalled
    // server's rules and fail before any network work.
    dispatch_lh_fetch(call, args["url"].get<std::string>().starts_with(live.origin()) ? rules_for(live) : rules);
  }
  // All three answers arrive, in call order, while the 40 stalled exchanges are still open.
  ASSERT_TRUE(others.wait_for(calls.size()));
  EXPECT_EQ(others.texts, (std::vector<std::string>{calls[0].second, calls[1].second, calls[2].second}));
  {
    std::lock_guard lock(stalled.m);
    EXPECT_TRUE(stalled.texts.empty());
  }
  server.reset();  // the peer goes away: every stalled exchange ends with an error
  ASSERT_TRUE(stalled.wait_for(kStalled));
  for (const auto& t : stalled.texts) EXPECT_NE(t, "ok");
}

TEST(FetchUpstream, ResponseHeaders) {
  // Names are lower-cased and the first field of a name decides: a later duplicate is ignored, and
  // when the first value is unusable, with bytes above ASCII or a control byte, the name is left
  // out altogether. Values lose surrounding spaces, and a tab inside is kept.
  TestServer server([](const RawRequest&, std::size_t) {
    return respond(200, {"Set-Cookie: a=1", "set-cookie: b=2", "X-Trim:   padded value  ", "X-Umlaut: gr\xc3\xbc\xc3\x9f",
                         "x-umlaut: plain", "X-Later: ok", "X-Later: \x01", "X-Empty:", "X-Tab: a\tb"});
  });
  ProxyReply r = reply_of(get(server.url("/")));
  EXPECT_EQ(r.headers, (HeaderMap{{"set-cookie", "a=1"},
                                  {"x-trim", "padded value"},
                                  {"x-later", "ok"},
                                  {"x-empty", ""},
                                  {"x-tab", "a\tb"},
                                  {"content-length", "0"}}));
  // The content-length "0" is the one the respond helper writes.
  EXPECT_EQ(r.body, "");
}

TEST(FetchUpstream, GzipBodies) {
  const std::string text = "Zandor Lab " + std::string(5000, 'x') + " Ende";
  // The path picks the case. /two sends two gzip members back to back, and /chunked splits one
  // gzip stream into 7-byte chunks with hex sizes.
  TestServer server([&](const RawRequest& q, std::size_t) {
    const std::string path = q.request_line();
    if (path.find("/gzip ") != std::string::npos)
      return respond(200, {"Content-Encoding: gzip", "Content-Type: text/plain"}, gzip(text));
    if (path.find("/xgzip ") != std::string::npos) return respond(200, {"Content-Encoding: x-gzip"}, gzip(text));
    if (path.find("/two ") != std::string::npos)
      return respond(200, {"Content-Encoding: gzip"}, gzip("erstes ") + gzip("zweites"));
    if (path.find("/chunked ") != std::string::npos) {
      std::string z = gzip(text), chunked;
      for (std::size_t i = 0; i < z.size(); i += 7) {
        std::string part = z.substr(i, 7);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", part.size());
        chunked += std::string(size) + "\r\n" + part + "\r\n";
      }
      chunked += "0\r\n\r\n";
      return ScriptedResponse{http(200, {"Content-Encoding: gzip", "Transfer-Encoding: chunked"}, chunked, false)};
    }
    if (path.find("/br ") != std::string::npos) return respond(200, {"Content-Encoding: br"}, "\x0b\x02\x80raw");
    if (path.find("/upper ") != std::string::npos) return respond(200, {"Content-Encoding: GZIP"}, "notzip");
    if (path.find("/corrupt ") != std::string::npos) return respond(200, {"Content-Encoding: gzip"}, "this is not gzip");
    if (path.find("/cut ") != std::string::npos) {
      std::string z = gzip(text);
      return respond(200, {"Content-Encoding: gzip"}, z.substr(0, z.size() / 2));
    }
    return respond(404);
  });
  // gzip and x-gzip bodies are decoded, chunked or not, and content-encoding and content-length
  // are removed because they no longer describe the body.
  for (const char* p : {"/gzip", "/xgzip", "/chunked"}) {
    ProxyReply r = reply_of(get(server.url(p)));
    EXPECT_EQ(r.body, base64_encode(text)) << p;
    EXPECT_FALSE(r.headers.count("content-encoding")) << p;
    EXPECT_FALSE(r.headers.count("content-length")) << p;
  }
  EXPECT_EQ(reply_of(get(server.url("/gzip"))).headers.at("content-type"), "text/plain");
  // Two gzip members are decoded one after the other into one body.
  EXPECT_EQ(reply_of(get(server.url("/two"))).body, base64_encode("erstes zweites"));

  // br is not decoded: body and headers come back as sent, with the length of the six raw bytes.
  ProxyReply br = reply_of(get(server.url("/br"), HeaderMap{{"accept-encoding", "br"}}));
  EXPECT_EQ(br.body, base64_encode("\x0b\x02\x80raw"));
  EXPECT_EQ(br.headers.at("content-encoding"), "br");
  EXPECT_EQ(br.headers.at("content-length"), "6");
  // The encoding name is compared by case, so GZIP is not decoded and the body passes as sent.
  EXPECT_EQ(reply_of(get(server.url("/upper"))).body, base64_encode("notzip"));

  // Data that is not gzip, or that ends halfway, fails with no URL in the text.
  EXPECT_EQ(error_of(get(server.url("/corrupt"))).rfind("invalid gzip data", 0), 0u);
  EXPECT_EQ(error_of(get(server.url("/cut"))), "invalid gzip data: unexpected end of stream");
}

TEST(FetchUpstream, BodyLimit) {
  // at_limit is exactly MAX_PROXY_BODY bytes, which the error text below puts at 67,108,864 (64
  // MiB). One byte more must fail, plain or gzip-compressed.
  const std::string at_limit(MAX_PROXY_BODY, 'a');
  TestServer server([&](const RawRequest& q, std::size_t) {
    const std::string line = q.request_line();
    if (line.find("/exact ") != std::string::npos) return respond(200, {}, at_limit);
    if (line.find("/over ") != std::string::npos) return respond(200, {}, at_limit + "b");
    if (line.find("/gzover ") != std::string::npos) return respond(200, {"Content-Encoding: gzip"}, gzip(at_limit + "b"));
    return respond(200, {"Content-Encoding: gzip"}, gzip(at_limit));
  });
  ProxyReply exact = reply_of(get(server.url("/exact")));
  // 67,108,864 = 3 × 22,369,621 + 1, so the full groups give 22,369,621 × 4 characters and the one
  // byte left over a padded group of 4, which MAX_PROXY_BODY / 3 * 4 + 4 computes.
  EXPECT_EQ(exact.body.size(), MAX_PROXY_BODY / 3 * 4 + 4);
  EXPECT_EQ(exact.body.substr(0, 8), "YWFhYWFh");
  // /gzexact falls to the server's last branch, the same bytes gzip-compressed, and must decode to
  // the same reply.
  EXPECT_EQ(reply_of(get(server.url("/gzexact"))).body, exact.body);
  const std::string too_large = "response body larger than 67108864 bytes (64 MiB)";
  EXPECT_EQ(error_of(get(server.url("/over"))), too_large);
  EXPECT_EQ(error_of(get(server.url("/gzover"))), too_large);
}

TEST(FetchUpstream, BrokenResponses) {
  // Each named path scripts one malformed response. Any other path sends fields X-H0 onwards: 99
  // for /100 and 100 otherwise, each plus the Content-Length the helper adds.
  TestServer server([](const RawRequest& q, std::size_t) {
    const std::string line = q.request_line();
    if (line.find("/status ") != std::string::npos) return ScriptedResponse{"HTTP/1.1 2OO OK\r\n\r\n", true};
    if (line.find("/garbage ") != std::string::npos) return ScriptedResponse{"hello there\r\n\r\n", true};
    if (line.find("/nocolon ") != std::string::npos)
      return ScriptedResponse{"HTTP/1.1 200 OK\r\nno colon here\r\nContent-Length: 0\r\n\r\n", true};
    if (line.find("/short ") != std::string::npos)
      return ScriptedResponse{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345", true};
    if (line.find("/closed ") != std::string::npos) return ScriptedResponse{"", true};
    if (line.find("/huge ") != std::string::npos)
      return ScriptedResponse{"HTTP/1.1 200 OK\r\nX-Big: " + std::string(1 << 20, 'a') + "\r\nContent-Length: 0\r\n\r\n", true};
    if (line.find("/bytes ") != std::string::npos)
      return ScriptedResponse{"HTTP/1.1 200 OK\r\nGr\xc3\xbc\xff\x01: z\r\nContent-Length: 0\r\n\r\n", true};
    Lines many;
    const int count = line.find("/100 ") != std::string::npos ? 99 : 100;  // plus Content-Length
    for (int i = 0; i < count; ++i) many.push_back("X-H" + std::to_string(i) + ": v");
    return respond(200, many);
  });
  auto starts = [](const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; };
  std::string e = error_of(get(server.url("/status")));
  EXPECT_TRUE(starts(e, server.url("/status") + ": Bad Status")) << e;
  e = error_of(get(server.url("/garbage")));
  EXPECT_TRUE(starts(e, server.url("/garbage") + ": Bad Status")) << e;
  e = error_of(get(server.url("/nocolon")));
  EXPECT_TRUE(starts(e, server.url("/nocolon") + ": Bad Header")) << e;
  // The server's bytes are quoted so that the text stays valid UTF-8.
  EXPECT_EQ(error_of(get(server.url("/bytes"))),
            server.url("/bytes") + ": Bad Header: invalid response header 'Gr\\xc3\\xbc\\xff\\x01: z'");
  // /101 gets 100 fields plus Content-Length, one more than the 100 allowed, while /100 stays at
  // exactly 100.
  EXPECT_EQ(error_of(get(server.url("/101"))), server.url("/101") + ": Bad Header: more than 100 header fields in response");
  EXPECT_EQ(reply_of(get(server.url("/100"))).headers.size(), 100u);
  // A single 1 MiB header line is refused as too large.
  EXPECT_EQ(error_of(get(server.url("/huge"))), server.url("/huge") + ": Bad Header: response header too large");
  e = error_of(get(server.url("/closed")));
  EXPECT_TRUE(starts(e, server.url("/closed") + ": Network Error")) << e;
  // A body that breaks off: the read error's own description, no partial reply.
  e = error_of(get(server.url("/short")));
  EXPECT_FALSE(e.empty());
  // Unlike the other failures, this text does not start with the URL.
  EXPECT_FALSE(starts(e, "http")) << e;
}

TEST(FetchUpstream, ConnectionFailures) {
  int port = 0;
  // A port is bound and its socket closed, so a connection to it is refused.
  int fd = zl::test::listen_loopback(port);
  ::close(fd);  // nothing listens there any more
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  std::string e = error_of(get(url));
  EXPECT_EQ(e.rfind(url + ": Connection Failed", 0), 0u) << e;

  // A TLS server with a self-signed certificate: the exchange fails at connect, and no handshake
  // completes.
  zl::test::SelfSignedTlsServer tls;
  e = error_of(get(tls.url("/api/x")));
  EXPECT_EQ(e.rfind(tls.url("/api/x") + ": Connection Failed", 0), 0u) << e;
  EXPECT_EQ(tls.handshakes_ok(), 0);

  // The .invalid top-level name is reserved and never resolves, so this fails at the DNS lookup.
  e = error_of(get("http://zl-test-host.invalid/x"));
  EXPECT_EQ(e.rfind("http://zl-test-host.invalid/x: Dns Failed", 0), 0u) << e;
}

TEST(FetchUpstream, Base64) {
  // Standard base64 with "=" padding; the last input produces the two non-alphanumeric characters
  // of the alphabet, + and /.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (auto [in, out] : vectors) EXPECT_EQ(base64_encode(in), out);
  EXPECT_EQ(base64_encode(std::string("\xfb\xff\xbf", 3)), "+/+/");
}

}  // namespace

// A page that aborts its fetch stops the exchange behind it: the transfer ends at once, not when
// the service or the stall limit ends it, and only the exchange with that id stops.
TEST(LhFetch, ACancelledExchangeStopsItsTransfer) {
  // A body that keeps coming, a byte every 100 ms, for minutes: the stall limit never ends it.
  TestServer server([](const RawRequest&, std::size_t) {
    ScriptedResponse slow = respond(200, {}, std::string(3000, 'x'));
    slow.trickle = std::chrono::milliseconds(100);
    return slow;
  });
  std::mutex m;
  std::condition_variable cv;
  std::map<std::string, std::string> answers;
  // Starts an exchange that carries its id as the cancel argument; the callback records the answer
  // under that id.
  auto start = [&](const std::string& id) {
    CommandCall call{"lh_fetch", {{"url", server.url("/api/" + id)}, {"method", "GET"}, {"cancel", id}},
                     [&, id](CommandReply r) {
                       std::lock_guard lock(m);
                       answers[id] = r.ok ? "ok" : r.error;
                       cv.notify_all();
                     }};
    dispatch_lh_fetch(call, rules_for(server));
  };
  // Dispatches the cancel command and reads its answer right after dispatch_command returns, so
  // that command answers synchronously: true when it stopped an exchange, false otherwise.
  auto cancel = [](json id) {
    std::optional<CommandReply> reply;
    CommandCall call{std::string(CANCEL_COMMAND), {{"cancel", std::move(id)}}, [&](CommandReply r) { reply = r; }};
    EXPECT_TRUE(dispatch_command(call));
    return reply && reply->ok ? reply->value : json("no answer");
  };
  start("eins");
  start("zwei");
  // Waits until both requests reach the server, so both exchanges are under way before any cancel.
  for (int i = 0; i < 500 && server.requests().size() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(server.requests().size(), 2u);

  // Ids that name no exchange under way, or are no id at all, stop nothing.
  for (const json& other : {json("drei"), json(""), json(7), json(std::string(65, 'a')), json("ein s")})
    EXPECT_EQ(cancel(other), false) << other.dump();
  // Cancelling eins ends only that exchange, long before its 300 s body would finish; zwei runs on
  // until it is cancelled itself.
  EXPECT_EQ(cancel("eins"), true);
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.contains("eins"); }));
    EXPECT_EQ(answers["eins"], server.url("/api/eins") + ": Network Error: cancelled by the page");
    EXPECT_FALSE(answers.contains("zwei"));
  }
  EXPECT_EQ(cancel("zwei"), true);
  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(20), [&] { return answers.contains("zwei"); }));
  lock.unlock();
  EXPECT_EQ(cancel("eins"), false);  // ended: its id names nothing any more
}

// Exchanges cancelled while they wait for a thread never start: with every thread of the pool
// busy, 10,000 exchanges are queued and cancelled, and not one of them reaches the service
// once the threads are free; each answers "cancelled".
TEST(LhFetch, ExchangesCancelledBeforeTheyStartNeverReachTheService) {
  TestServer server([](const RawRequest&, std::size_t) { return respond(200, {}, "ok"); });
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    std::size_t busy = 0;
    bool open = false;
    std::vector<std::string> answers;
  };
  // The gate is shared by pointer, so the blocked pool tasks and the answer callbacks keep it
  // alive however long they run.
  auto gate = std::make_shared<Gate>();
  constexpr std::size_t kPoolThreads = 512;
  // Spawns 512 tasks that each block on the gate, then waits until all 512 are running and holding
  // pool threads.
  for (std::size_t i = 0; i < kPoolThreads; ++i) {
    zl::fw::blocking_pool().spawn([gate] {
      std::unique_lock lock(gate->m);
      ++gate->busy;
      gate->cv.notify_all();
      gate->cv.wait(lock, [&] { return gate->open; });
    });
  }
  {
    std::unique_lock lock(gate->m);
    ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->busy == kPoolThreads; }));
  }
  constexpr std::size_t kCalls = 10000;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about "literal" + std::string.
  const auto id_of = [](std::size_t i) {
    std::string id = "b";
    return id += std::to_string(i);
  };
  // With the pool held, each of the 10,000 exchanges can only queue; its cancel id is "b" followed
  // by its index.
  for (std::size_t i = 0; i < kCalls; ++i) {
    const std::string id = id_of(i);
    CommandCall call{"lh_fetch", {{"url", server.url("/api/" + id)}, {"method", "GET"}, {"cancel", id}}, [gate](CommandReply r) {
                       std::lock_guard lock(gate->m);
                       gate->answers.push_back(r.ok ? "ok" : r.error);
                       gate->cv.notify_all();
                     }};
    dispatch_lh_fetch(call, rules_for(server));
  }
  // Each cancel must answer true at once, so a queued exchange is found by its id before it
  // starts.
  for (std::size_t i = 0; i < kCalls; ++i) {
    std::optional<CommandReply> reply;
    CommandCall cancel{std::string(CANCEL_COMMAND), {{"cancel", id_of(i)}}, [&](CommandReply r) { reply = r; }};
    ASSERT_TRUE(dispatch_command(cancel));
    ASSERT_TRUE(reply && reply->ok && reply->value == true) << i;
  }
  std::unique_lock lock(gate->m);
  // Opening the gate frees the pool. Every queued exchange must then answer with the cancellation
  // text, and the server must see no request.
  gate->open = true;
  gate->cv.notify_all();
  ASSERT_TRUE(gate->cv.wait_for(lock, std::chrono::seconds(60), [&] { return gate->answers.size() == kCalls; }));
  std::size_t cancelled = 0;
  for (const auto& a : gate->answers) cancelled += a.ends_with(": Network Error: cancelled by the page");
  lock.unlock();
  EXPECT_EQ(cancelled, kCalls);
  EXPECT_EQ(server.requests().size(), 0u);
}
