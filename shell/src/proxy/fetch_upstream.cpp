// The blocking HTTP/1.1 exchange behind `lh_fetch`, on libcurl. libcurl's own redirect
// following and content decoding stay off: which redirects are followed, with which method
// and headers, and which bodies are decoded, is decided here.
#include <curl/curl.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "framework/excerpt.hpp"
#include "proxy/proxy.hpp"

namespace zl::proxy {

namespace {

// Counted against the redirects already followed plus the one just received: with 4 followed, a
// fifth redirect response fails the exchange as Too Many Redirects instead of being followed.
constexpr int MAX_REDIRECTS = 5;  // at most 4 are followed
// Caps the header lines kept for one head; on_header aborts the transfer at the 101st, and the
// lines of an interim 1xx head count only until the next status line clears them.
constexpr std::size_t MAX_HEADER_FIELDS = 100;

// ASCII-only lowercasing, so the result does not depend on the C locale; bytes outside A-Z pass
// through unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = lower(c);
  return out;
}

// Case-insensitive ASCII comparison for header names; strings of different length are never equal.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// At least one character, each a letter, digit or one of the listed symbols, so no space, colon,
// CR or LF can reach a request line or a header name.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// Tab or printable ASCII only; an empty string passes.
bool is_field_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Strips ASCII whitespace from both ends without copying; the view still points into the caller's
// string.
std::string_view trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

// A server's line quoted in an error text: bytes other than tab and printable ASCII become
// "\xNN", so the text stays valid UTF-8 on its way to the page.
std::string quoted_line(std::string_view line) {
  std::string out;
  for (unsigned char c : line) {
    if (c == '\t' || (c >= 0x20 && c <= 0x7e)) {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      // Each other byte becomes four characters, e.g. byte 0x0d gives "\x0d"; the 8-byte buffer
      // holds those plus the terminator.
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

// libcurl's global set-up runs once per process, from whichever thread calls fetch_upstream first;
// concurrent callers wait until it has finished.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Built on first use from the running libcurl's version and kept for the process; sent as
// User-Agent when the page gave none.
const std::string& default_user_agent() {
  static const std::string ua = std::string("libcurl/") + curl_version_info(CURLVERSION_NOW)->version;
  return ua;
}

// A failure: with `url` set when the connection attempt had begun.
struct Failure {
  std::string kind;
  std::string message;
  std::string cause;
};

// Joins the parts with ": ", leaving out empty ones: a URL, kind "Dns Failed", no message and a
// cause give "<excerpt of URL>: Dns Failed: <cause>".
std::string failure_text(const std::string* url, const Failure& f) {
  std::string text;
  if (url) text = zl::fw::excerpt(*url) + ": ";
  text += f.kind;
  if (!f.message.empty()) text += ": " + f.message;
  if (!f.cause.empty()) text += ": " + f.cause;
  return text;
}

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;
using CurlEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
using CurlList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// An absent or unreadable part gives an empty string, so a missing scheme compares unequal to
// "http" and "https"; libcurl's copy is freed once copied.
std::string url_part(CURLU* u, CURLUPart part) {
  char* s = nullptr;
  if (curl_url_get(u, part, &s, 0) != CURLUE_OK || !s) return {};
  std::string out(s);
  curl_free(s);
  return out;
}

// Streaming gzip decoder (several members in a row allowed).
class Gunzip {
 public:
  // Window bits 15 plus 16 make zlib expect a gzip header and trailer rather than a zlib or raw
  // stream.
  Gunzip() { inflateInit2(&zs_, 15 + 16); }
  ~Gunzip() { inflateEnd(&zs_); }
  Gunzip(const Gunzip&) = delete;
  Gunzip& operator=(const Gunzip&) = delete;

  // Appends the decoded bytes to `out`; false with `error` set on corrupt data or when
  // `out` would grow beyond `limit`.
  bool feed(const char* data, std::size_t size, std::string& out, std::size_t limit, std::string& error,
            bool& too_large) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs_.avail_in = static_cast<uInt>(size);
    std::size_t produced = 0;
    while (zs_.avail_in > 0) {
      // A member has ended but bytes remain: they begin another gzip member, so the stream is
      // reset and its output is appended to the same body.
      if (ended_) {
        inflateReset(&zs_);
        ended_ = false;
      }
      started_ = true;
      int rc = Z_OK;
      if (!step(out, limit, error, too_large, produced, rc)) return false;
      // inflate produced nothing while input is still left; the call is treated as stuck rather
      // than looped on forever.
      if (rc == Z_BUF_ERROR && produced == 0 && zs_.avail_in > 0) {
        error = "invalid gzip data: no progress";
        return false;
      }
    }
    // Drain what inflate still holds without more input.
    while (!ended_) {
      int rc = Z_OK;
      if (!step(out, limit, error, too_large, produced, rc)) return false;
      // A full 64 KiB buffer means more may be pending, so the loop calls again; a call that
      // yields nothing ends it.
      if (produced == 0) break;
    }
    return true;
  }

  // True when the data ended inside a member.
  bool truncated() const { return started_ && !ended_; }

 private:
  // One inflate call into `out` (zlib's code in `rc`); false with `error` or `too_large` set.
  bool step(std::string& out, std::size_t limit, std::string& error, bool& too_large, std::size_t& produced, int& rc) {
    unsigned char buf[65536];
    zs_.next_out = buf;
    zs_.avail_out = sizeof buf;
    rc = inflate(&zs_, Z_NO_FLUSH);
    produced = sizeof buf - zs_.avail_out;
    // Checked before appending, so `out` never exceeds the limit: with limit 100 and 90 bytes
    // held, a step producing 11 fails while one producing 10 passes.
    if (out.size() + produced > limit) {
      too_large = true;
      return false;
    }
    out.append(reinterpret_cast<char*>(buf), produced);
    // Z_BUF_ERROR is not fatal here; feed judges it from the output and the input left.
    if (rc == Z_STREAM_END) {
      ended_ = true;
    } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
      error = std::string("invalid gzip data: ") + (zs_.msg ? zs_.msg : "corrupt stream");
      return false;
    }
    return true;
  }

  // Zero-initialised so zlib uses its default allocator; `ended_` marks the last Z_STREAM_END and
  // `started_` any input at all, which together give truncated().
  z_stream zs_{};
  bool ended_ = false;
  bool started_ = false;
};

// Shared by the check before each request and by libcurl's abort, so the page sees the same text
// either way.
constexpr const char* CANCELLED_TEXT = "cancelled by the page";

// A non-zero return makes libcurl stop the transfer with CURLE_ABORTED_BY_CALLBACK; only the flag
// is read, never the counts.
int on_progress(void* cancelled, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<const std::atomic<bool>*>(cancelled)->load() ? 1 : 0;
}

// Called once the connection stands and before the request goes out: a cancel that came while
// the connection was being made keeps the request from ever reaching the service.
int on_prereq(void* cancelled, char*, char*, int, int) {
  return static_cast<const std::atomic<bool>*>(cancelled)->load() ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
}

// Every status from 300 through 398 takes the redirect path, though only the codes in
// redirect_method are ever followed.
bool is_redirect_status(long s) { return s >= 300 && s <= 398; }

// The method for following a redirect with this status, or nullopt when it is not followed.
std::optional<std::string> redirect_method(long status, const std::string& method) {
  // A POST answered by 303 is followed as GET, and its body is dropped when the hop switches.
  if (status == 301 || status == 302 || status == 303) {
    return (method == "GET" || method == "HEAD") ? method : std::string("GET");
  }
  // A POST answered by 307 gets nullopt, so the 307 response itself goes back to the page.
  if (status == 307 || status == 308) {
    if (method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE") return method;
  }
  return std::nullopt;
}

// The first value of `name` when it is usable (printable ASCII after trimming), else nullopt.
std::optional<std::string> first_usable(const std::vector<std::pair<std::string, std::string>>& lines,
                                        std::string_view name) {
  // Only the first line of that name counts: if its value holds a control byte, later lines of the
  // same name are not tried.
  for (const auto& [n, v] : lines) {
    if (!iequals(n, name)) continue;
    auto t = trim(v);
    if (!is_field_value(t)) return std::nullopt;
    return std::string(t);
  }
  return std::nullopt;
}

// One request and its response.
struct Hop {
  std::string method;
  int followed = 0;  // redirects followed before this request

  // Set at the start and again after each interim 1xx head: the next header line must be a status
  // line.
  bool expect_status = true;
  // Once any status line was valid, a malformed reply is told as Bad Header rather than Bad
  // Status.
  bool status_seen = false;
  bool head_done = false;
  long status = 0;
  // Name and untrimmed value of each field of the current head, in arrival order; cleared at every
  // status line, so only the final head remains.
  std::vector<std::pair<std::string, std::string>> lines;
  std::optional<Failure> head_fault;

  // Set only by on_head_end for redirects; on_body then swallows the bytes.
  bool discard_body = false;
  std::unique_ptr<Gunzip> gunzip;
  std::string body;
  std::optional<std::string> body_fault;

  // Runs at the blank line ending a final head. A redirect's body is dropped when the hop will
  // fail as too many redirects or will be followed; otherwise that response goes to the page and
  // keeps its body. Only "gzip" and "x-gzip" start the decoder; any other coding passes through
  // still encoded.
  void on_head_end() {
    head_done = true;
    if (is_redirect_status(status)) {
      const bool too_many = followed + 1 >= MAX_REDIRECTS;
      discard_body = too_many || (first_usable(lines, "location") && redirect_method(status, method));
    }
    if (!discard_body) {
      auto encoding = first_usable(lines, "content-encoding");
      if (encoding && (*encoding == "gzip" || *encoding == "x-gzip")) gunzip = std::make_unique<Gunzip>();
    }
  }
};

// "HTTP/1.1 404 Not Found" sets 404; "HTTP/2 200" fails, being shorter than 12 characters and
// lacking the minor digit.
bool valid_status_line(std::string_view line, long& status) {
  // HTTP/x.y NNN[ reason]
  if (line.size() < 12 || line.substr(0, 5) != "HTTP/") return false;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!digit(line[5]) || line[6] != '.' || !digit(line[7]) || line[8] != ' ') return false;
  if (!digit(line[9]) || !digit(line[10]) || !digit(line[11])) return false;
  if (line.size() > 12 && line[12] != ' ') return false;
  if (!is_field_value(line.substr(12))) return false;
  status = (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0');
  return true;
}

// libcurl calls this once per header line, including every status line and the blank line after
// each head. Returning anything but the line's length aborts the transfer; the fault left in `hop`
// then outranks libcurl's own code.
size_t on_header(char* data, size_t size, size_t n, void* userp) {
  auto& hop = *static_cast<Hop*>(userp);
  std::string_view line(data, size * n);
  if (hop.head_done) return size * n;  // trailers of a chunked body
  // Stripped one byte at a time, so both "\r\n" and a bare "\n" end a line.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (hop.expect_status) {
    long status = 0;
    if (!valid_status_line(line, status)) {
      hop.head_fault = Failure{"Bad Status", "invalid status line '" + quoted_line(line) + "'", ""};
      return 0;
    }
    hop.expect_status = false;
    hop.status_seen = true;
    hop.status = status;
    // Drops the fields of an earlier interim head so they are not mixed into the final one.
    hop.lines.clear();
    return size * n;
  }
  if (line.empty()) {
    if (hop.status < 200) {
      hop.expect_status = true;  // an interim 1xx response; the real one follows
    } else {
      hop.on_head_end();
    }
    return size * n;
  }
  // The name is everything before the first colon and must be a token, so a folded line starting
  // with a space or a line without colon is refused.
  auto colon = line.find(':');
  if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
    hop.head_fault = Failure{"Bad Header", "invalid response header '" + quoted_line(line) + "'", ""};
    return 0;
  }
  if (hop.lines.size() >= MAX_HEADER_FIELDS) {
    hop.head_fault = Failure{"Bad Header", "more than 100 header fields in response", ""};
    return 0;
  }
  hop.lines.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  return size * n;
}

// Receives the body after libcurl's chunked decoding; returning 0 aborts the transfer and the
// fault text replaces libcurl's code.
size_t on_body(char* data, size_t size, size_t n, void* userp) {
  auto& hop = *static_cast<Hop*>(userp);
  const size_t len = size * n;
  if (hop.discard_body) return len;
  if (hop.gunzip) {
    std::string error;
    bool too_large = false;
    if (!hop.gunzip->feed(data, len, hop.body, MAX_PROXY_BODY, error, too_large)) {
      hop.body_fault = too_large ? "response body larger than 67108864 bytes (64 MiB)" : error;
      return 0;
    }
    return len;
  }
  // Raw bodies are limited on their own size; gzip bodies on the decoded size inside feed.
  if (hop.body.size() + len > MAX_PROXY_BODY) {
    hop.body_fault = "response body larger than 67108864 bytes (64 MiB)";
    return 0;
  }
  hop.body.append(data, len);
  return len;
}

// With a stall time-out of 30 this gives "stalled: less than 1 byte per second for 30 seconds".
std::string stall_text(const ExchangeRules& rules) {
  return "stalled: less than 1 byte per second for " + std::to_string(rules.stall_timeout.count()) + " seconds";
}

// libcurl refuses a response header line beyond its own limit with these codes.
bool is_oversized_head(CURLcode rc) {
#if LIBCURL_VERSION_NUM >= 0x080600
  if (rc == CURLE_TOO_LARGE) return true;
#endif
  return rc == CURLE_OUT_OF_MEMORY;
}

// Set-up failures, TLS included, reported as Connection Failed with libcurl's cause.
bool is_tls_or_connect_error(CURLcode rc) {
  switch (rc) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:  // during set-up: the connect time-out
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Full three-byte groups become four characters and a one- or two-byte tail is padded, e.g. "ab"
// gives "YWI=" and "a" gives "YQ=="; empty input gives an empty string.
std::string base64_encode(std::string_view bytes) {
  static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += ALPHABET[(v >> 6) & 63];
    out += ALPHABET[v & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += ALPHABET[v >> 18];
    out += ALPHABET[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? ALPHABET[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// nullopt allows the redirect; a step from https to http is refused first, then any target failing
// check_members_url.
std::optional<std::string> redirect_refusal(std::string_view from, std::string_view to, std::string_view prefix) {
  if (from.starts_with("https:") && to.starts_with("http:")) return std::string("from https to http");
  if (check_members_url(to, prefix)) return std::string("outside the allowed address");
  return std::nullopt;
}

// Validates all it can before connecting, then runs one request per loop turn on one easy handle
// until a response goes to the page. Errors after the connection attempt begins are prefixed with
// the first URL, not the hop's.
FetchResult fetch_upstream(std::string url, std::string method, std::optional<std::string> body,
                           std::optional<HeaderMap> headers, const ExchangeRules& rules,
                           const std::atomic<bool>* cancelled) {
  init_curl_once();

  // Before any connection: the URL, the method and every header line must be sound.
  CurlUrl current(curl_url(), &curl_url_cleanup);
  if (!current) return std::string("Bad URL: out of memory");
  // CURLU_NON_SUPPORT_SCHEME lets any scheme parse, so an unsupported one is told below as Unknown
  // Scheme rather than a parse error.
  if (auto rc = curl_url_set(current.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME); rc != CURLUE_OK) {
    return failure_text(nullptr, {"Bad URL", curl_url_strerror(rc), ""});
  }
  const std::string request_url = url_part(current.get(), CURLUPART_URL);
  {
    const std::string scheme = url_part(current.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https")
      return failure_text(nullptr, {"Unknown Scheme", "unknown scheme '" + scheme + "'", ""});
  }
  // The method goes into the request line as it is; it must not be able to change that line.
  if (!is_token(method)) return "invalid HTTP method '" + zl::fw::excerpt(method) + "'";

  // Host and Content-Length given by the page are dropped, whatever their case.
  std::vector<std::pair<std::string, std::string>> caller;
  if (headers) {
    for (auto& [name, value] : *headers) {
      const std::string lname = lower(name);
      if (lname == "host" || lname == "content-length") continue;
      caller.emplace_back(name, value);
    }
  }
  std::size_t head_bytes = request_url.size() + method.size();
  for (const auto& [name, value] : caller) {
    if (!is_token(name) || !std::all_of(value.begin(), value.end(), [](unsigned char c) {
          return c == '\t' || c == ' ' || (c >= 0x21 && c <= 0x7e);
        })) {
      return failure_text(nullptr, {"Bad Header", "invalid header '" + zl::fw::excerpt(name) + ": " + zl::fw::excerpt(value) + "'", ""});
    }
    // Each header adds name, value and 4 bytes for ": " and the line end; "Accept: x" adds 11.
    head_bytes += name.size() + value.size() + 4;
  }
  // libcurl refuses a request head above 1 MiB as out of memory, which would be told as a
  // response header too large; the request is refused here, saying what is wrong.
  if (head_bytes > MAX_REQUEST_HEAD) {
    return failure_text(nullptr, {"Bad Header", "Anfrage zu groß: Adresse und Kopfzeilen haben " + std::to_string(head_bytes) +
                                                    " Byte, höchstens " + std::to_string(MAX_REQUEST_HEAD) + " gehen",
                                  ""});
  }

  CurlEasy easy(curl_easy_init(), &curl_easy_cleanup);
  if (!easy) return failure_text(nullptr, {"Connection Failed", "could not create the HTTP client", ""});

  // Each loop turn is one request; `continue` starts the next hop with the new URL, method and
  // headers.
  int followed = 0;
  for (;;) {
    auto has = [&](std::string_view n) {
      return std::any_of(caller.begin(), caller.end(), [&](const auto& h) { return iequals(h.first, n); });
    };
    curl_slist* raw = nullptr;
    auto add = [&](const std::string& line) { raw = curl_slist_append(raw, line.c_str()); };
    for (const auto& [name, value] : caller) {
      // libcurl drops "Name:" with nothing after it; "Name;" sends the header with an empty value.
      if (trim(value).empty()) add(name + ";");
      else add(name + ": " + value);
    }
    if (!has("user-agent")) add("User-Agent: " + default_user_agent());
    if (!has("accept")) add("Accept: */*");
    if (!has("accept-encoding") && !has("range")) add("accept-encoding: gzip");
    // libcurl would otherwise add these on its own.
    if (!has("expect")) add("Expect:");
    // A bodied request without a page-given Content-Type sends none, instead of one libcurl would
    // add.
    if (body && !has("content-type")) add("Content-Type:");
    CurlList header_list(raw, &curl_slist_free_all);

    // Checked at every hop, so a cancel arriving during a redirect stops before the next request.
    if (cancelled && cancelled->load()) return failure_text(&request_url, {"Network Error", CANCELLED_TEXT, ""});
    const std::string hop_url = url_part(current.get(), CURLUPART_URL);
    Hop hop;
    hop.method = method;
    hop.followed = followed;
    char errbuf[CURL_ERROR_SIZE] = {0};

    CURL* c = easy.get();
    curl_easy_reset(c);  // keeps live connections
    curl_easy_setopt(c, CURLOPT_URL, hop_url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(rules.connect_timeout.count()));
    // Fewer than 1 byte per second for stall_timeout seconds aborts with CURLE_OPERATION_TIMEDOUT,
    // which is told below as a stall.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(rules.stall_timeout.count()));
    curl_easy_setopt(c, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // An empty proxy and NOPROXY "*" make libcurl ignore proxy settings from the environment, so
    // requests go straight to the host.
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    // Chunked transfer coding is still undone by libcurl before on_body sees the bytes.
    curl_easy_setopt(c, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    if (cancelled) {
      // Called at least once a second, also while the peer is silent.
      curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
      curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancelled);
      curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &on_prereq);
      curl_easy_setopt(c, CURLOPT_PREREQDATA, cancelled);
    }
    if (body) {
      // The explicit size allows a body of zero bytes or with NULs; the buffer belongs to `body`,
      // which lives until the hop ends.
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
    } else {
      curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    }
    // NOBODY keeps libcurl from waiting for a body after a HEAD response.
    if (method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());

    const CURLcode rc = curl_easy_perform(c);
    const std::string cause = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));

    // A cancel is reported before any other outcome.
    if (rc == CURLE_ABORTED_BY_CALLBACK) return failure_text(&request_url, {"Network Error", CANCELLED_TEXT, ""});
    // A fault left by a callback explains why libcurl stopped, so it is told instead of rc.
    if (hop.head_fault) return failure_text(&request_url, *hop.head_fault);
    if (hop.body_fault) return *hop.body_fault;
    // An error after a head whose body was discarded is ignored; the redirect branch decides from
    // the head alone.
    if (rc != CURLE_OK && !(hop.head_done && hop.discard_body)) {
      curl_off_t set_up = 0;  // microseconds until the connection (TLS included) was ready
      curl_easy_getinfo(c, CURLINFO_PRETRANSFER_TIME_T, &set_up);
      // A time-out once the connection was ready is the stall limit; before that it is the connect
      // time-out, told as Connection Failed.
      const bool stalled = rc == CURLE_OPERATION_TIMEDOUT && set_up > 0;
      if (hop.head_done) return stalled ? "response body " + stall_text(rules) : cause;  // reading the body failed
      if (stalled) return failure_text(&request_url, {"Network Error", stall_text(rules), ""});
      if (is_oversized_head(rc)) return failure_text(&request_url, {"Bad Header", "response header too large", ""});
      if (rc == CURLE_COULDNT_RESOLVE_HOST) return failure_text(&request_url, {"Dns Failed", "", cause});
      if (is_tls_or_connect_error(rc)) return failure_text(&request_url, {"Connection Failed", "", cause});
      if (rc == CURLE_URL_MALFORMAT) return failure_text(&request_url, {"Bad URL", "", cause});
      if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_WEIRD_SERVER_REPLY)
        return failure_text(&request_url, {hop.status_seen ? "Bad Header" : "Bad Status", "", cause});
      return failure_text(&request_url, {"Network Error", "", cause});
    }
    // libcurl finished without a final head, e.g. the server closed after only a 1xx head.
    if (!hop.head_done) return failure_text(&request_url, {"Network Error", "", "incomplete response head"});
    if (hop.gunzip && hop.gunzip->truncated()) return std::string("invalid gzip data: unexpected end of stream");

    if (is_redirect_status(hop.status)) {
      // Checked before the Location: with 4 followed, any further redirect fails here, even one
      // that would not be followed.
      if (followed + 1 >= MAX_REDIRECTS)
        return failure_text(&request_url, {"Too Many Redirects", "reached max redirects (5)", ""});
      auto location = first_usable(hop.lines, "location");
      // A location that cannot be resolved fails the exchange before the status decides
      // whether the redirect would be followed.
      CurlUrl next(nullptr, &curl_url_cleanup);
      if (location) {
        next.reset(curl_url_dup(current.get()));
        if (!next || curl_url_set(next.get(), CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
          return failure_text(&request_url, {"Bad URL", "Bad redirection: " + zl::fw::excerpt(*location), ""});
      }
      // Without a usable Location or a method to follow with, the redirect falls through and goes
      // to the page like any response.
      auto next_method = location ? redirect_method(hop.status, method) : std::nullopt;
      if (location && next_method) {
        const std::string scheme = url_part(next.get(), CURLUPART_SCHEME);
        if (scheme != "http" && scheme != "https")
          return failure_text(&request_url, {"Unknown Scheme", "unknown scheme '" + scheme + "'", ""});
        // A redirect is a new request: it passes the same access rule as the first one.
        if (auto refusal = redirect_refusal(hop_url, url_part(next.get(), CURLUPART_URL), rules.allowed_prefix))
          return failure_text(&request_url, {"Bad URL", "Bad redirection: " + zl::fw::excerpt(*location), *refusal});
        // The body is dropped and Content-Length, Cookie and Authorization are removed for this
        // and every later hop.
        current = std::move(next);
        method = *next_method;
        body.reset();
        std::erase_if(caller, [](const auto& h) {
          const std::string n = lower(h.first);
          return n == "content-length" || n == "cookie" || n == "authorization";
        });
        ++followed;
        continue;
      }
    }

    ProxyReply reply;
    reply.status = static_cast<std::uint16_t>(hop.status);
    std::set<std::string> seen;
    for (const auto& [name, value] : hop.lines) {
      std::string lname = lower(name);
      // A decoded body no longer matches its Content-Encoding and Content-Length, so those lines
      // are left out.
      if (hop.gunzip && (lname == "content-encoding" || lname == "content-length")) continue;
      if (!seen.insert(lname).second) continue;  // the first line of a name decides
      auto v = trim(value);
      // A value with control bytes drops the header, and since its name is already in `seen`,
      // later lines of that name are not used.
      if (is_field_value(v)) reply.headers.emplace(std::move(lname), std::string(v));
    }
    // The body always goes out base64-encoded, so any bytes survive the JSON reply.
    reply.body = base64_encode(hop.body);
    return reply;
  }
}

}  // namespace zl::proxy
