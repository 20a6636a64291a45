// Native menus: this program builds none and the layer offers none to pages, so every menu
// command answers with a clear error instead of a silent success.
#include "framework/plugins/plugin_util.hpp"

namespace zl::fw {

namespace {
std::unique_ptr<Plugin> unavailable(std::string name) {
  class Unavailable final : public Plugin {
   public:
    explicit Unavailable(std::string n) : name_(std::move(n)) {}
    std::string name() const override { return name_; }
    bool handle(App&, const std::string& command, CommandCall& call, const std::string&) override {
      call.resolver(CommandReply::failure("plugin:" + name_ + "|" + command + " is not available on this platform"));
      return true;
    }

   private:
    std::string name_;
  };
  return std::make_unique<Unavailable>(std::move(name));
}
}  // namespace

std::unique_ptr<Plugin> make_menu_plugin() { return unavailable("menu"); }

}  // namespace zl::fw
