/*
 * Names the main thread, then passes every command-line argument to the shell.
 */
#include "app/shell_main.hpp"
#include "framework/fatal.hpp"

int main(int argc, char** argv) {
  zl::fw::name_current_thread("main");
  zl::app::shell_main(std::vector<std::string>(argv, argv + argc));
}
