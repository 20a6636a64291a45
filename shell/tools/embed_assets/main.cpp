// embed_assets <web_folder> <out.cpp>: compresses every file of the web folder into a C++ source
// that defines the program's embedded asset store.
#include <cstdio>
#include <string>

#include "cpp_writer.hpp"
#include "store_builder.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: embed_assets <web_folder> <out.cpp>\n");
    return 2;
  }
  std::string error;
  auto store = zl::embed::build_store(std::filesystem::path(argv[1]), error);
  if (!store) {
    std::fprintf(stderr, "embed_assets: %s\n", error.c_str());
    return 1;
  }
  if (!zl::embed::write_if_changed(argv[2], zl::embed::render_cpp(*store), error)) {
    std::fprintf(stderr, "embed_assets: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
