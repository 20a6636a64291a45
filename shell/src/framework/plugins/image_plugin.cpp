// "plugin:image|…" and "plugin:resources|close": images decoded or made by the framework and
// held by id for the page. Image commands run on a pool of their own: reading files, decoding
// and copying pixels can take long and must hold up neither the window nor the threads that
// serve the embedded files.
#include "framework/plugins/image_plugin.hpp"

#include "framework/app.hpp"
#include "framework/plugins/args.hpp"
#include "framework/plugins/image_decode.hpp"
#include "framework/plugins/plugin_util.hpp"
#include "framework/task_pool.hpp"

namespace zl::fw {

namespace {

// Turns a decode result into a reply: error text becomes a failure, and a picture is moved into
// the app's resource table, with its new numeric id as the reply.
CommandReply added(App& app, DecodeResult decoded) {
  if (auto* error = std::get_if<std::string>(&decoded)) return fail(std::move(*error));
  return ok(app.resources().add(std::get<ImageResource>(std::move(decoded))));
}

// A missing or malformed "rid" fails with the argument error, and an unknown id fails too.
// Otherwise f sees the shared picture, which stays alive while f runs even if the page closes the
// id meanwhile.
CommandReply with_image(App& app, const CommandCall& call, const std::function<CommandReply(const ImageResource&)>& f) {
  Args args(call.args);
  auto rid = args.u32("rid");
  if (!rid) return fail(args.error());
  auto image = app.resources().image(*rid);
  if (!image) return fail("no image with this resource id");
  return f(*image);
}

}  // namespace

// The limit is given in pixels: MAX_RGBA_REPLY_BYTES / 4 = 16,777,216, that is 4096 × 4096.
std::string pixels_too_large_text(std::uint32_t width, std::uint32_t height) {
  return "the picture is too large to hand over its pixels: " + std::to_string(width) + " × " + std::to_string(height) +
         " pixels (at most " + std::to_string(MAX_RGBA_REPLY_BYTES / 4) + ")";
}

std::unique_ptr<Plugin> make_image_plugin() {
  // Every image command runs on image_pool(), so the resource table is reached from those worker
  // threads as well as from the resources plugin, which has no pool and answers where the command
  // arrives.
  return make_table_plugin("image", {
    {"new", [](App& app, const CommandCall& c, const std::string&) {
       Args args(c.args);
       auto rgba = args.bytes("rgba");
       auto width = args.u32("width");
       auto height = args.u32("height");
       // One ok() check covers all three reads; after it, rgba, width and height are all
       // dereferenced.
       if (!args.ok()) return fail(args.error());
       // Checked: 2^31 × 2^31 × 4 wraps to 0 in 64 bits and would match an empty list.
       std::uint64_t expected = 0;
       // The product of two 32-bit values always fits in 64 bits, so only the × 4 step can
       // overflow. For example, 2 × 3 pixels need exactly 24 bytes.
       if (__builtin_mul_overflow(std::uint64_t(*width) * *height, 4u, &expected) || rgba->size() != expected)
         return fail("rgba length does not match width × height × 4");
       ImageResource image{std::move(*rgba), *width, *height};
       return ok(app.resources().add(std::move(image)));
     }},
    {"from_bytes", [](App& app, const CommandCall& c, const std::string&) {
       Args args(c.args);
       auto bytes = args.bytes("bytes");
       if (!bytes) return fail(args.error());
       return added(app, decode_image_bytes(*bytes));
     }},
    {"from_path", [](App& app, const CommandCall& c, const std::string&) {
       Args args(c.args);
       auto path = args.path("path");
       if (!path) return fail(args.error());
       return added(app, decode_image_file(*path));
     }},
    {"rgba", [](App& app, const CommandCall& c, const std::string&) {
       return with_image(app, c, [](const ImageResource& i) {
         // Refused by byte count, before the pixels are copied into a binary reply.
         if (i.rgba.size() > MAX_RGBA_REPLY_BYTES) return fail(pixels_too_large_text(i.width, i.height));
         return CommandReply::binary(i.rgba);
       });
     }},
    {"size", [](App& app, const CommandCall& c, const std::string&) {
       return with_image(app, c, [](const ImageResource& i) { return ok({{"width", i.width}, {"height", i.height}}); });
     }},
  }, &image_pool());
}

std::unique_ptr<Plugin> make_resources_plugin() {
  return make_table_plugin("resources", {
    {"close", [](App& app, const CommandCall& c, const std::string&) {
       Args args(c.args);
       auto rid = args.u32("rid");
       if (!rid) return fail(args.error());
       // An id that was never issued or is already closed fails.
       return app.resources().close(*rid) ? ok(nullptr) : fail("no resource with this id");
     }},
  });
}

}  // namespace zl::fw
