/*
 * Checks parse_chooser_marker, which reads a file input's list of MIME types and reports a folder
 * request only for a mark of a known kind carrying a 32-character lower-case nonce. Whatever
 * follows the nonce's "." is hex text that becomes the request's id, as the ".41" case giving "A"
 * shows.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folders/chooser_marker.hpp"

using zl::folders::PickKind;

// The mark is found even when other types come before it. Folder kinds need a "." after the nonce,
// with an empty id allowed, while the directory-input kind ends at the nonce. A nonce of 31
// characters or in upper case is refused, and so is an unknown kind such as "write" or "resumed".
TEST(ChooserMarker, OnlyWellFormedMarksWithANonceAreRequests) {
  const std::string nonce(32, 'a');
  const struct {
    std::vector<std::string> types;
    bool request;
    PickKind kind;
    std::string id;
  } cases[] = {
      {{"image/png", "application/x-zl-folder.read." + nonce + ".7a616e646f726c61622d696e"}, true, PickKind::Read, "zandorlab-in"},
      {{"application/x-zl-folder.readwrite." + nonce + "."}, true, PickKind::ReadWrite, ""},
      {{"application/x-zl-directory-input." + nonce}, true, PickKind::DirectoryInput, ""},
      {{"application/x-zl-folder.resume." + nonce + "."}, true, PickKind::Resume, ""},
      {{"application/x-zl-folder.resume." + nonce + ".41"}, true, PickKind::Resume, "A"},
      {{"application/x-zl-folder.resume.." + nonce}, false, {}, ""},          // no nonce in its place
      {{"application/x-zl-folder.resumed." + nonce + "."}, false, {}, ""},
      {{"application/x-zl-directory-input"}, false, {}, ""},                   // no nonce
      {{"application/x-zl-directory-input." + std::string(31, 'a')}, false, {}, ""},
      {{"application/x-zl-folder.read." + std::string(32, 'A') + ".41"}, false, {}, ""},  // upper-case nonce
      {{"application/x-zl-folder.write." + nonce + ".41"}, false, {}, ""},
      {{"application/x-zl-folder.read." + nonce + ".2f2e2e"}, false, {}, ""},  // "/.." as the id
      {{"image/*"}, false, {}, ""},
  };
  for (const auto& c : cases) {
    auto r = zl::folders::parse_chooser_marker(c.types);
    EXPECT_EQ(r.has_value(), c.request) << c.types.back();
    // A wrongly accepted or refused case has already failed the check above, so the fields are
    // compared only when a request was both expected and found.
    if (!r || !c.request) continue;
    EXPECT_EQ(r->kind, c.kind);
    EXPECT_EQ(r->nonce, nonce);
    EXPECT_EQ(r->id, c.id);
  }
}
