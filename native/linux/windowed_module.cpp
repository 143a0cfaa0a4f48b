#include "native/linux/windowed_module.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace orvit::native_linux {
namespace {

#ifndef ORVIT_WINDOWED_BUILTIN
using Factory = decltype(&orvit_windowed_shell_create);

constexpr const char* kModuleName = "orvit-desktop-windowed.so";

std::filesystem::path program_folder() {
  std::error_code error;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : program.parent_path();
}

Factory load_factory() {
  std::string reasons;
  // Beside the program (a build tree, or a copy with its module), else the installed library folder. Never a path
  // relative to the working folder.
  const auto folder = program_folder();
  std::vector<std::filesystem::path> candidates;
  if (folder.is_absolute()) {
    candidates = {folder / kModuleName, (folder / ORVIT_WINDOWED_MODULE_FROM_PROGRAM / kModuleName).lexically_normal()};
  }
  for (const auto& candidate : candidates) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) continue;
    void* module = dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = dlerror();
      reasons += why != nullptr ? why : candidate.string();
      reasons += "; ";
      continue;
    }
    if (auto* factory = reinterpret_cast<Factory>(dlsym(module, "orvit_windowed_shell_create"))) return factory;
    reasons += candidate.string() + ": no entry point; ";
  }
  std::fprintf(stderr, "Windowed shell unavailable (%s); running headless\n",
               reasons.empty() ? "module not found" : reasons.c_str());
  return nullptr;
}
#endif

}  // namespace

std::unique_ptr<WindowedShell> load_windowed_shell(const WindowedHost& host, const char* main_url,
                                                   const char* banner_url, const char* pill_url) {
#ifdef ORVIT_WINDOWED_BUILTIN
  return std::unique_ptr<WindowedShell>(orvit_windowed_shell_create(&host, main_url, banner_url, pill_url));
#else
  static const Factory factory = load_factory();
  if (factory == nullptr) return nullptr;
  return std::unique_ptr<WindowedShell>(factory(&host, main_url, banner_url, pill_url));
#endif
}

}  // namespace orvit::native_linux
