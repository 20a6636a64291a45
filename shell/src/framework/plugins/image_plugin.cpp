// "plugin:image|…" and "plugin:resources|close": images decoded or made by the framework and
// held by id for the page. Image commands run on the worker pool: decoding and copying
// pixels can take long and must not hold up the window.
#include "framework/app.hpp"
#include "framework/plugins/image_decode.hpp"
#include "framework/plugins/plugin_util.hpp"
#include "framework/task_pool.hpp"

namespace zl::fw {

namespace {

std::optional<std::vector<std::uint8_t>> byte_arg(const CommandCall& call, const char* key) {
  if (!call.args.is_object() || !call.args.contains(key)) return std::nullopt;
  const auto& v = call.args[key];
  if (v.is_binary()) return std::vector<std::uint8_t>(v.get_binary().begin(), v.get_binary().end());
  if (!v.is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (auto& b : v) {
    if (!b.is_number_unsigned() || b.get<unsigned>() > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(b.get<unsigned>()));
  }
  return out;
}

std::optional<std::uint32_t> rid_arg(const CommandCall& call) {
  if (call.args.is_object() && call.args.contains("rid") && call.args["rid"].is_number_unsigned())
    return call.args["rid"].get<std::uint32_t>();
  return std::nullopt;
}

CommandReply added(App& app, DecodeResult decoded) {
  if (auto* error = std::get_if<std::string>(&decoded)) return fail(std::move(*error));
  return ok(app.resources().add(std::get<ImageResource>(std::move(decoded))));
}

CommandReply with_image(App& app, const CommandCall& call, const std::function<CommandReply(const ImageResource&)>& f) {
  auto rid = rid_arg(call);
  if (!rid) return fail("missing argument rid");
  auto image = app.resources().image(*rid);
  if (!image) return fail("no image with this resource id");
  return f(*image);
}

}  // namespace

std::unique_ptr<Plugin> make_image_plugin() {
  return make_table_plugin("image", {
    {"new", [](App& app, const CommandCall& c, const std::string&) {
       auto rgba = byte_arg(c, "rgba");
       if (!rgba || !c.args.contains("width") || !c.args.contains("height") || !c.args["width"].is_number_unsigned() ||
           !c.args["height"].is_number_unsigned())
         return fail("expected rgba bytes, width and height");
       ImageResource image{std::move(*rgba), c.args["width"].get<std::uint32_t>(), c.args["height"].get<std::uint32_t>()};
       if (image.rgba.size() != std::size_t(image.width) * image.height * 4)
         return fail("rgba length does not match width × height × 4");
       return ok(app.resources().add(std::move(image)));
     }},
    {"from_bytes", [](App& app, const CommandCall& c, const std::string&) {
       auto bytes = byte_arg(c, "bytes");
       if (!bytes) return fail("missing argument bytes");
       return added(app, decode_image_bytes(*bytes));
     }},
    {"from_path", [](App& app, const CommandCall& c, const std::string&) {
       if (!c.args.is_object() || !c.args.contains("path") || !c.args["path"].is_string()) return fail("missing argument path");
       return added(app, decode_image_file(c.args["path"].get<std::string>()));
     }},
    {"rgba", [](App& app, const CommandCall& c, const std::string&) {
       return with_image(app, c, [](const ImageResource& i) { return ok(i.rgba); });
     }},
    {"size", [](App& app, const CommandCall& c, const std::string&) {
       return with_image(app, c, [](const ImageResource& i) { return ok({{"width", i.width}, {"height", i.height}}); });
     }},
  }, &async_pool());
}

std::unique_ptr<Plugin> make_resources_plugin() {
  return make_table_plugin("resources", {
    {"close", [](App& app, const CommandCall& c, const std::string&) {
       auto rid = rid_arg(c);
       if (!rid) return fail("missing argument rid");
       return app.resources().close(*rid) ? ok(nullptr) : fail("no resource with this id");
     }},
  });
}

}  // namespace zl::fw
