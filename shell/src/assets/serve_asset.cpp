/*
 * Answers a request URL from the store. requested_path reduces the URL to a relative,
 * percent-decoded path, and asset_key normalises each candidate to the store's "/"-prefixed key.
 * serve_asset tries fixed fallbacks before answering 500. Every response names the app origin as
 * allowed origin.
 */
#include "assets/serve_asset.hpp"

#include <optional>

#include "assets/content_types.hpp"
#include "assets/utf8.hpp"

namespace zl::assets {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%XX" becomes the byte XX; a "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow "%": "%41" becomes "A", while a trailing "%4" or "%zz" is copied
    // unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      const int hi = hex_value(s[i + 1]);
      const int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

// The path part of a URL: everything from the first "/" after "scheme://host", or the whole text
// when it carries no origin.
std::string_view strip_origin(std::string_view url) {
  const std::size_t sep = url.find("://");
  if (sep == std::string_view::npos) return url;
  const std::size_t first_slash = url.find('/');
  if (first_slash < sep) return url;  // "://" inside the path, no origin in front
  const std::size_t path_start = url.find('/', sep + 3);
  return path_start == std::string_view::npos ? std::string_view{} : url.substr(path_start);
}

std::vector<std::uint8_t> to_bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace

std::string requested_path(std::string_view request_url) {
  // Query and fragment are cut before decoding, so an encoded "%3F" stays part of the path.
  std::string_view path = request_url.substr(0, request_url.find_first_of("?#"));
  path = strip_origin(path);
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = utf8_lossy(percent_decode(path));
  // An origin alone or a bare "/" ends up empty here and serves the index page.
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string asset_key(std::string_view path) {
  std::string key;
  key.reserve(path.size() + 1);
  std::size_t start = 0;
  // The "<=" lets the segment after the last separator be taken. "\\" separates like "/", and
  // empty and "." segments are dropped, so "a//./b\\c" becomes "/a/b/c".
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (!segment.empty() && segment != ".") {
      key.push_back('/');
      key.append(segment);
    }
    start = end + 1;
  }
  if (key.empty()) key.push_back('/');
  return key;
}

AssetResponse serve_asset(const AssetStore& store, std::string_view request_url, std::string_view app_origin) {
  const std::string path = requested_path(request_url);

  // For "x" the keys tried are "/x", "/x.html", "/x/index.html" and then "/index.html", so an
  // unknown path gets the root page whenever that exists.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "index.html"};
  std::optional<std::vector<std::uint8_t>> content;
  std::string hit;
  for (const std::string& candidate : candidates) {
    std::string key = asset_key(candidate);
    content = store.get(key);
    if (content) {
      hit = std::move(key);
      break;
    }
  }

  if (!content) {
    return {500,
            {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", std::string(app_origin)}},
            to_bytes("asset not found: " + path)};
  }

  std::vector<std::uint8_t> body = std::move(*content);
  // Whether to sanitise depends on the key that matched. The type is then taken from the requested
  // path, which may lack ".html": "about" is sniffed from its body.
  if (hit.ends_with(".html")) body = utf8_lossy(std::move(body));
  const std::string_view type = content_type(path, body);
  return {200,
          {{"Access-Control-Allow-Origin", std::string(app_origin)}, {"Content-Type", std::string(type)}},
          std::move(body)};
}

}  // namespace zl::assets
