// The app-content answer over a store built from a folder that looks like the web folder.
#include <gtest/gtest.h>

#include "assets/serve_asset.hpp"
#include "store_builder.hpp"
#include "test_folder.hpp"

namespace zl::assets {
namespace {

using testing::as_text;
using testing::TestFolder;

// Passed as the origin and expected back in Access-Control-Allow-Origin.
constexpr std::string_view kOrigin = "zandor://localhost";

const std::string kStartPage =
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Zandor Lab</title>"
    "<style>html,body{margin:0;background:#181818}</style>"
    "<script>location.replace(\"zandor-lab/index.html\")</script></head></html>";
const std::string kLabPage = "<!DOCTYPE html>\n<html lang=\"de\"><title>Zandor Lab</title><p>Körnung</p></html>";
// Contains NUL bytes, so it is built with an explicit length of 16 rather than read as a C string.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// The temporary folder is removed when this function returns, while the returned store is used
// afterwards.
embed::BuiltStore build(const std::map<std::string, std::string>& files) {
  TestFolder folder;
  for (const auto& [path, content] : files) folder.write(path, content);
  std::string error;
  auto store = embed::build_store(folder.path(), error);
  EXPECT_TRUE(store.has_value()) << error;
  return std::move(*store);
}

// Besides the usual file types, this folder holds a file with invalid UTF-8 and two name pairs
// (docs/docs.html and guide.html/guide/index.html). The pairs show the order in which candidates
// are tried.
std::map<std::string, std::string> web_folder() {
  return {
      {"index.html", kStartPage},
      {"zandor-lab/index.html", kLabPage},
      {"zandor-lab/manifest.webmanifest", "{\"name\":\"Zandor Lab\",\"short_name\":\"Lab\"}"},
      {"assets/zv-zoomhud.js", "(function(){var t;})();"},
      {"assets/benzin-400.woff", std::string("wOFF\0\1\0\0", 8) + "font"},
      {"assets/benzin.woff2", std::string("wOF2\0\1\0\0", 8) + "font"},
      {"assets/appicons/zandor-lab-180.png", kPng},
      {"assets/catalogue.json", "[{\"id\":\"lab\"}]"},
      {"assets/broken.html", "<p>caf\xE9 \xF0\x9F\x98 ok</p>"},
      {"docs.html", "<p>docs</p>"},
      {"docs", "plain docs"},
      {"guide.html", "<p>guide</p>"},
      {"guide/index.html", "<p>guide index</p>"},
  };
}

// Each case pins down a resolution rule. The empty path and a trailing slash reach an index.html,
// and query and fragment are dropped. Escapes and backslashes are decoded, "." and doubled slashes
// are collapsed, and any scheme or host is accepted. An unknown path falls back to the start page.
// For the broken.html case, the lone 0xE9 and the cut three-byte run each become one U+FFFD.
TEST(ServeAsset, AnswersEveryPathOfTheOrigin) {
  const embed::BuiltStore built = build(web_folder());
  const struct {
    const char* url;
    std::string body;
    const char* type;
  } cases[] = {
      {"zandor://localhost/", kStartPage, "text/html"},
      {"zandor://localhost", kStartPage, "text/html"},
      {"zandor://localhost/index.html", kStartPage, "text/html"},
      {"zandor://localhost/zandor-lab/", kLabPage, "text/html"},
      {"zandor://localhost/zandor-lab", kLabPage, "text/html"},
      {"zandor://localhost/index.html#apps", kStartPage, "text/html"},
      {"zandor://localhost/zandor-lab/index.html?x=1", kLabPage, "text/html"},
      {"zandor://localhost/zandor-lab/index.html?a=/b#c", kLabPage, "text/html"},
      {"zandor://localhost/Index.html", kStartPage, "text/html"},  // letter case: last fallback
      {"zandor://localhost/zandor%2Dlab/index.html", kLabPage, "text/html"},
      {"zandor://localhost/zandor-lab%5Cindex.html", kLabPage, "text/html"},  // "\" separates too
      {"zandor://localhost/./zandor-lab//index.html", kLabPage, "text/html"},
      {"zandor://localhost/assets/none.png", kStartPage, "text/html"},  // content decides first
      {"zandor://localhost/assets/none.svg", kStartPage, "image/svg+xml"},  // ".svg": extension only
      {"zandor://localhost/zandor-lab/manifest.webmanifest", "{\"name\":\"Zandor Lab\",\"short_name\":\"Lab\"}",
       "text/html"},
      {"zandor://localhost/assets/zv-zoomhud.js", "(function(){var t;})();", "text/javascript"},
      {"zandor://localhost/assets/benzin-400.woff", std::string("wOFF\0\1\0\0", 8) + "font",
       "application/font-woff"},
      {"zandor://localhost/assets/benzin.woff2", std::string("wOF2\0\1\0\0", 8) + "font", "application/font-woff"},
      {"zandor://localhost/assets/appicons/zandor-lab-180.png", kPng, "image/png"},
      {"zandor://localhost/assets/catalogue.json", "[{\"id\":\"lab\"}]", "application/json"},
      {"zandor://localhost/assets/broken.html", "<p>caf\uFFFD \uFFFD ok</p>", "text/html"},
      {"zandor://localhost/docs", "plain docs", "text/html"},  // exact key before "docs.html"
      {"zandor://localhost/guide/", "<p>guide</p>", "text/html"},  // ".html" before "/index.html"
      {"zandor://localhost/guide/index.html", "<p>guide index</p>", "text/html"},
      {"http://zandor.localhost/zandor-lab/index.html", kLabPage, "text/html"},  // any origin form
      {"/zandor-lab/index.html", kLabPage, "text/html"},
  };
  for (const auto& c : cases) {
    const AssetResponse r = serve_asset(built.view(), c.url, kOrigin);
    EXPECT_EQ(r.status, 200) << c.url;
    EXPECT_EQ(as_text(r.body), c.body) << c.url;
    // Every successful answer carries exactly these two headers.
    const decltype(r.headers) expected = {{"Access-Control-Allow-Origin", std::string(kOrigin)},
                                          {"Content-Type", c.type}};
    EXPECT_EQ(r.headers, expected) << c.url;
  }
}

// Two rows are damaged: /docs gets bytes that don't decode, and the lab page loses its last three
// bytes. "/docs" then falls through to docs.html. "/zandor-lab/" finds no good lab page and ends
// at the start page.
TEST(ServeAsset, DamagedFileFallsThroughToTheNextCandidate) {
  const embed::BuiltStore built = build(web_folder());
  std::vector<AssetEntry> rows(built.view().entries.begin(), built.view().entries.end());
  const std::vector<std::uint8_t> junk = {0xff, 0xff, 0xff, 0xff};
  for (AssetEntry& e : rows) {
    if (e.key == "/docs") e.data = junk;
    if (e.key == "/zandor-lab/index.html") e.data = e.data.first(e.data.size() - 3);  // cut short
  }
  // The copy keeps the hash key and displacements, and the rows stay in the same order, so lookups
  // land on the same slots; only the row contents differ.
  AssetStore damaged = built.view();
  damaged.entries = rows;

  EXPECT_EQ(as_text(serve_asset(damaged, "zandor://localhost/docs", kOrigin).body), "<p>docs</p>");
  EXPECT_EQ(as_text(serve_asset(damaged, "zandor://localhost/zandor-lab/", kOrigin).body), kStartPage);
}

// Without index.html the fallback has nothing to serve, so a miss answers 500 with a plain-text
// reason naming the decoded path. For example, "/a%20b/?q" gives "a b", with the query and
// trailing slash dropped, and "/" gives "index.html".
TEST(ServeAsset, StoreWithoutStartPageAnswers500) {
  auto files = web_folder();
  files.erase("index.html");
  const embed::BuiltStore built = build(files);
  const struct {
    const char* url;
    const char* body;
  } cases[] = {
      {"zandor://localhost/assets/none.png", "asset not found: assets/none.png"},
      {"zandor://localhost/", "asset not found: index.html"},
      {"zandor://localhost/a%20b/?q", "asset not found: a b"},
  };
  for (const auto& c : cases) {
    const AssetResponse r = serve_asset(built.view(), c.url, kOrigin);
    EXPECT_EQ(r.status, 500) << c.url;
    EXPECT_EQ(as_text(r.body), c.body);
    const decltype(r.headers) expected = {{"Content-Type", "text/plain"},
                                          {"Access-Control-Allow-Origin", std::string(kOrigin)}};
    EXPECT_EQ(r.headers, expected);
  }
  // Files that are there are still served.
  EXPECT_EQ(serve_asset(built.view(), "zandor://localhost/zandor-lab/", kOrigin).status, 200);
  // A default-constructed store, with no files at all, also answers 500 for the root.
  EXPECT_EQ(serve_asset(AssetStore{}, "zandor://localhost/", kOrigin).status, 500);
}

}  // namespace
}  // namespace zl::assets
