// Path handling, UTF-8 repair and content types of the request road.
#include <gtest/gtest.h>

#include "assets/content_types.hpp"
#include "assets/serve_asset.hpp"
#include "assets/utf8.hpp"

namespace zl::assets {
namespace {

// Each URL goes through requested_path and that result through asset_key. requested_path cuts the
// query and the fragment, so "x#y?z" stops at "#". It maps a bare host to "index.html", decodes
// only well-formed escapes (so "%2f" becomes a real "/") and repairs bad UTF-8. asset_key adds one
// leading "/", turns backslashes into "/", and collapses repeated slashes and "." parts.
TEST(RequestPath, FromUrlToKey) {
  const struct {
    const char* url;
    const char* path;
    const char* key;
  } cases[] = {
      {"zandor://localhost/", "index.html", "/index.html"},
      {"zandor://localhost?x", "index.html", "/index.html"},
      {"zandor://localhost/zandor-lab/", "zandor-lab", "/zandor-lab"},
      {"zandor://localhost//", "", "/"},                       // one "/" removed, then one leading "/"
      {"zandor://localhost/a//b/./c/", "a//b/./c", "/a/b/c"},
      {"zandor://localhost/a/../b", "a/../b", "/a/../b"},      // ".." is kept, not resolved
      {"zandor://localhost/a\\b", "a\\b", "/a/b"},
      {"zandor://localhost/%41%2f%zz%4", "A/%zz%4", "/A/%zz%4"},  // bad escapes stay as they are
      {"zandor://localhost/caf%C3%A9", "caf\u00e9", "/caf\u00e9"},
      {"zandor://localhost/bad%FF%C3", "bad\uFFFD\uFFFD", "/bad\uFFFD\uFFFD"},
      {"zandor://localhost/x#y?z", "x", "/x"},
  };
  // Streaming the URL into each failure names the case that broke.
  for (const auto& c : cases) {
    const std::string path = requested_path(c.url);
    EXPECT_EQ(path, c.path) << c.url;
    EXPECT_EQ(asset_key(path), c.key) << c.url;
  }
}

// Every case runs through both overloads, the string_view one and the byte-vector one, and both
// must give the same text. A cut-short sequence costs a single U+FFFD. An overlong form, a
// surrogate or a code point above U+10FFFF costs one U+FFFD per byte. An embedded NUL passes
// through untouched.
TEST(Utf8Lossy, EachInvalidPartBecomesOneReplacement) {
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"plain ascii", "plain ascii"},
      {"\u00e9\u20ac\U0001F600", "\u00e9\u20ac\U0001F600"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xF0\x9F\x98", "\uFFFD"},                   // cut short at the end: one replacement
      {"\xF0\x9F\x98" "A", "\uFFFD" "A"},
      {"\xC0\xAF", "\uFFFD\uFFFD"},                  // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},        // surrogate
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xE2\x82", "\uFFFD"},
      {std::string("nul\0ok", 6), std::string("nul\0ok", 6)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(std::string_view(c.in)), c.out) << c.in;
    // Copies the same bytes into a vector, so the byte overload sees exactly what the string
    // overload saw.
    const std::vector<std::uint8_t> bytes(c.in.begin(), c.in.end());
    const std::vector<std::uint8_t> fixed = utf8_lossy(bytes);
    EXPECT_EQ(std::string(fixed.begin(), fixed.end()), c.out) << c.in;
  }
}

// Reinterprets the string's bytes in place without copying. The span is valid only while the
// caller's string lives, which holds here because each case's content outlives its call.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// content_type tries byte signatures first and then the exact text after the last "." of the path.
// With neither a signature nor a known extension it gives "text/html". A ".svg" extension wins
// over HTML-looking content, and "BM" alone is not a bitmap, which is why the BMP case carries a
// full header.
TEST(ContentType, SignaturesThenExtension) {
  using namespace std::string_literals;
  // The "s" suffix keeps the embedded NUL bytes; a plain literal would end at the first one. These
  // four bytes sit where a RIFF file keeps its size, between "RIFF" and the form type.
  const std::string riff_pad = "\x10\0\0\0"s;
  const struct {
    const char* path;
    std::string content;
    const char* type;
  } cases[] = {
      {"a.bin", "\xFF\xD8\xFF\xE0"s, "image/jpeg"},
      {"a.bin", "GIF89a....", "image/gif"},
      {"a.bin", "RIFF" + riff_pad + "WEBPVP8 ", "image/webp"},
      {"a.bin", "RIFF" + riff_pad + "WAVEfmt ", "audio/x-wav"},
      {"a.bin", "BM\x36\0\0\0\0\0\0\0\x36\0\0\0"s + std::string(16, '\0'), "image/bmp"},
      {"a.js", "BMW = 1; // not a picture", "text/javascript"},
      {"a.bin", "\0\0\x01\0\x01\0"s, "image/vnd.microsoft.icon"},
      {"a.bin", "%PDF-1.7", "application/pdf"},
      {"a.bin", "PK\x03\x04rest"s, "application/zip"},
      {"a.bin", "\x1F\x8B\x08\0"s, "application/gzip"},
      {"a.bin", "ID3\x04", "audio/mpeg"},
      {"a.bin", "OggS\0"s, "audio/ogg"},
      {"a.bin", "\0\0\0\x18" "ftypisom"s, "video/mp4"},
      {"a.bin", "\x1A\x45\xDF\xA3\x9F\x42\x82\x84webm", "video/webm"},
      {"a.bin", "\0\x01\0\0\0\x10"s, "application/font-sfnt"},
      {"a.bin", "OTTO\0"s, "application/font-sfnt"},
      {"a.bin", "<?xml version=\"1.0\"?>", "text/xml"},
      {"a.bin", "#!/bin/sh\n", "text/x-shellscript"},
      {"a.bin", "\xEF\xBB\xBF \n<HTML lang=de>", "text/html"},
      {"a.bin", "<!-- note -->", "text/html"},
      {"a.css", "<bold>", "text/css"},  // no tag boundary: not HTML
      {"a.svg", "<html><svg/></html>", "image/svg+xml"},
      {"a.css", "body{}", "text/css"},
      {"a.mjs", "export {}", "text/javascript"},
      {"a.jsonld", "{}", "application/ld+json"},
      {"a.ico", "", "image/vnd.microsoft.icon"},
      {"a.txt", "hello", "text/plain"},
      {"a.JS", "x", "text/html"},       // extensions compare exactly
      {"a.b/c", "x", "text/html"},      // text after the last "." is "b/c"
      {"Makefile", "all:", "text/html"},
  };
  // Each failure prints both the path and the content, since either one can decide the result.
  for (const auto& c : cases) EXPECT_EQ(content_type(c.path, bytes(c.content)), c.type) << c.path << " " << c.content;
}

}  // namespace
}  // namespace zl::assets
