/*
 * Picks a content type for served bytes. A signature table is walked in order and the first match
 * wins. When nothing matches, or the path ends in ".svg", an extension table decides, with
 * "text/html" as the fallback. Signature checks compare raw bytes at fixed offsets and never read
 * past the content's end.
 */
#include "assets/content_types.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace zl::assets {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Content too short to hold the magic at that offset never matches; for example, 3 bytes against a
// 4-byte magic at offset 0 gives false.
bool at(Bytes b, std::size_t offset, std::string_view magic) {
  if (b.size() < offset + magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (b[offset + i] != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

// An empty list of magics matches nothing.
bool any_at(Bytes b, std::size_t offset, std::initializer_list<std::string_view> magics) {
  return std::any_of(magics.begin(), magics.end(), [&](std::string_view m) { return at(b, offset, m); });
}

// Gives the view an explicit length, so magics containing NUL bytes keep their full length instead
// of ending at the first NUL.
constexpr std::string_view bin(const char* s, std::size_t n) { return {s, n}; }

// ISO base media files: "ftyp" at 4, then the major brand.
bool ftyp(Bytes b, std::initializer_list<std::string_view> brands) {
  // Each brand is compared with its own length, so the three-byte "3gp" matches any fourth byte.
  return at(b, 4, "ftyp") && any_at(b, 8, brands);
}

// Bytes 4 to 7 between the two tags are not examined.
bool riff(Bytes b, std::string_view form) { return at(b, 0, "RIFF") && at(b, 8, form); }

// Only ASCII letters are lowered; bytes from 0x80 up pass through unchanged.
char lower(std::uint8_t c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c); }

// HTML: optional byte-order mark and white space, then one of the usual opening tags (any letter
// case) closed by a space or ">".
bool html(Bytes b) {
  static constexpr std::array<std::string_view, 17> kTags = {
      "<!doctype html", "<html", "<head", "<script", "<iframe", "<h1", "<div", "<font", "<table",
      "<a", "<style", "<title", "<b", "<body", "<br", "<p", "<!--"};
  std::size_t i = at(b, 0, "\xEF\xBB\xBF") ? 3 : 0;
  while (i < b.size() && (b[i] == ' ' || b[i] == '\t' || b[i] == '\n' || b[i] == '\r' || b[i] == '\f')) ++i;
  for (std::string_view tag : kTags) {
    // The content must hold the tag plus one terminating byte; "<p" alone (2 bytes) is therefore
    // not HTML, but "<p>" is.
    if (b.size() < i + tag.size() + 1) continue;
    bool same = true;
    // Content bytes are lowered and compared with the lower-case tags, so "<HTML>" matches
    // "<html".
    for (std::size_t k = 0; k < tag.size() && same; ++k) same = lower(b[i + k]) == tag[k];
    if (!same) continue;
    const std::uint8_t next = b[i + tag.size()];
    // The byte after the tag must end it. "<body>" fails against "<b" because 'o' follows, then
    // matches the later "<body" entry.
    if (next == ' ' || next == '>' || next == '\t' || next == '\n' || next == '\r') return true;
  }
  return false;
}

// A content type paired with the predicate that recognises it.
struct Signature {
  std::string_view type;
  bool (*match)(Bytes);
};

// First match wins. Text-like prefixes ("BM", "MZ") carry extra checks so that ordinary text files
// are not mistaken for binaries.
constexpr Signature kSignatures[] = {
    // executables
    {"application/wasm", [](Bytes b) { return at(b, 0, bin("\0asm", 4)); }},
    {"application/vnd.microsoft.portable-executable", [](Bytes b) { return b.size() >= 64 && at(b, 0, "MZ"); }},
    {"application/x-executable", [](Bytes b) { return at(b, 0, "\x7F" "ELF"); }},
    {"application/x-mach-binary",
     [](Bytes b) { return any_at(b, 0, {"\xFE\xED\xFA\xCE", "\xFE\xED\xFA\xCF", "\xCF\xFA\xED\xFE", "\xCE\xFA\xED\xFE"}); }},
    // archives
    {"application/epub+zip", [](Bytes b) { return at(b, 0, "PK\x03\x04") && at(b, 30, "mimetypeapplication/epub+zip"); }},
    {"application/zip", [](Bytes b) { return any_at(b, 0, {"PK\x03\x04", "PK\x05\x06", "PK\x07\x08"}); }},
    {"application/x-tar", [](Bytes b) { return at(b, 257, "ustar"); }},
    {"application/vnd.rar", [](Bytes b) { return at(b, 0, "Rar!\x1A\x07"); }},
    {"application/gzip", [](Bytes b) { return at(b, 0, "\x1F\x8B\x08"); }},
    {"application/x-bzip2", [](Bytes b) { return at(b, 0, "BZh"); }},
    {"application/x-7z-compressed", [](Bytes b) { return at(b, 0, "7z\xBC\xAF\x27\x1C"); }},
    {"application/x-xz", [](Bytes b) { return at(b, 0, bin("\xFD" "7zXZ\0", 6)); }},
    {"application/zstd", [](Bytes b) { return at(b, 0, "\x28\xB5\x2F\xFD"); }},
    // audio
    {"audio/mpeg", [](Bytes b) { return at(b, 0, "ID3") || any_at(b, 0, {"\xFF\xFB", "\xFF\xF3", "\xFF\xF2"}); }},
    {"audio/ogg", [](Bytes b) { return at(b, 0, "OggS"); }},
    {"audio/x-flac", [](Bytes b) { return at(b, 0, "fLaC"); }},
    {"audio/x-wav", [](Bytes b) { return riff(b, "WAVE"); }},
    {"audio/aiff", [](Bytes b) { return at(b, 0, "FORM") && any_at(b, 8, {"AIFF", "AIFC"}); }},
    {"audio/m4a", [](Bytes b) { return ftyp(b, {"M4A "}); }},
    {"audio/midi", [](Bytes b) { return at(b, 0, "MThd"); }},
    // documents
    {"application/pdf", [](Bytes b) { return at(b, 0, "%PDF-"); }},
    {"application/rtf", [](Bytes b) { return at(b, 0, "{\\rtf"); }},
    {"application/postscript", [](Bytes b) { return at(b, 0, "%!PS"); }},
    // fonts
    {"application/font-woff", [](Bytes b) { return any_at(b, 0, {"wOFF", "wOF2"}); }},
    {"application/font-sfnt", [](Bytes b) { return at(b, 0, bin("\0\x01\0\0\0", 5)) || at(b, 0, "OTTO"); }},
    // images
    {"image/png", [](Bytes b) { return at(b, 0, "\x89PNG\r\n\x1A\n"); }},
    {"image/jpeg", [](Bytes b) { return at(b, 0, "\xFF\xD8\xFF"); }},
    {"image/gif", [](Bytes b) { return any_at(b, 0, {"GIF87a", "GIF89a"}); }},
    {"image/webp", [](Bytes b) { return riff(b, "WEBP"); }},
    {"image/bmp",
     [](Bytes b) { return b.size() >= 26 && at(b, 0, "BM") && at(b, 6, bin("\0\0\0\0", 4)); }},
    {"image/vnd.microsoft.icon", [](Bytes b) { return b.size() >= 6 && at(b, 0, bin("\0\0\x01\0", 4)); }},
    {"image/tiff", [](Bytes b) { return any_at(b, 0, {bin("II*\0", 4), bin("MM\0*", 4)}); }},
    {"image/avif", [](Bytes b) { return ftyp(b, {"avif", "avis"}); }},
    {"image/heif", [](Bytes b) { return ftyp(b, {"heic", "heix", "heim", "heis", "mif1", "msf1"}); }},
    {"image/jxl", [](Bytes b) { return at(b, 0, "\xFF\x0A") || at(b, 0, bin("\0\0\0\x0CJXL ", 8)); }},
    {"image/vnd.adobe.photoshop", [](Bytes b) { return at(b, 0, "8BPS"); }},
    // text
    {"text/html", html},
    {"text/xml", [](Bytes b) { return at(b, 0, "<?xml "); }},
    {"text/x-shellscript", [](Bytes b) { return at(b, 0, "#!"); }},
    // video
    {"video/quicktime", [](Bytes b) { return ftyp(b, {"qt  "}) || at(b, 4, "moov"); }},
    {"video/mp4", [](Bytes b) { return ftyp(b, {"isom", "iso2", "iso5", "iso6", "mp41", "mp42", "avc1", "dash", "M4V ", "MSNV"}); }},
    {"video/3gpp", [](Bytes b) { return ftyp(b, {"3gp"}); }},
    {"video/webm", [](Bytes b) {
       // WebM is told apart from the x-matroska entry below, which tests the same header, by
       // "webm" appearing within the first 64 bytes.
       if (!at(b, 0, "\x1A\x45\xDF\xA3")) return false;
       // The searched head is capped at the content's size.
       const std::string_view head(reinterpret_cast<const char*>(b.data()), std::min<std::size_t>(b.size(), 64));
       return head.find("webm") != std::string_view::npos;
     }},
    {"video/x-matroska", [](Bytes b) { return at(b, 0, "\x1A\x45\xDF\xA3"); }},
    {"video/x-msvideo", [](Bytes b) { return riff(b, "AVI "); }},
    {"video/x-flv", [](Bytes b) { return at(b, 0, "FLV\x01"); }},
    {"video/mpeg", [](Bytes b) { return any_at(b, 0, {bin("\0\0\x01\xBA", 4), bin("\0\0\x01\xB3", 4)}); }},
};

struct ExtensionType {
  std::string_view extension;
  std::string_view type;
};

// Extensions are compared exactly and case-sensitively, so "CSS" or "Js" fall to the default.
constexpr ExtensionType kExtensions[] = {
    {"bin", "application/octet-stream"},
    {"css", "text/css"},
    {"less", "text/css"},
    {"sass", "text/css"},
    {"styl", "text/css"},
    {"csv", "text/csv"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"mp4", "video/mp4"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
};
constexpr std::string_view kDefaultType = "text/html";

}  // namespace

// Declaration order settles overlaps: an epub is reported before the zip entry listed after it.
std::string_view type_by_signature(std::span<const std::uint8_t> content) noexcept {
  for (const Signature& s : kSignatures) {
    if (s.match(content)) return s.type;
  }
  return {};
}

std::string_view type_by_extension(std::string_view path) noexcept {
  // With no dot the whole path is the extension, so "README" gets the default. The text after the
  // last dot can contain "/": "a/b.c/file" is looked up as "c/file".
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? path : path.substr(dot + 1);
  for (const ExtensionType& e : kExtensions) {
    if (e.extension == ext) return e.type;
  }
  return kDefaultType;
}

std::string_view content_type(std::string_view requested_path, std::span<const std::uint8_t> content) noexcept {
  // An SVG's leading bytes could match a signature such as the XML one, so its extension decides
  // instead.
  if (!requested_path.ends_with(".svg")) {
    const std::string_view sniffed = type_by_signature(content);
    if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
  }
  // For example, "a/data.json" whose bytes match no signature gives "application/json".
  return type_by_extension(requested_path);
}

}  // namespace zl::assets
