/*
 * Picks the folder the simulation runs in and can replace the running program with one started in
 * that folder. The folder comes from environment variables and the program's path from the
 * kernel's /proc link. Failures come back as nullopt, an empty string or the value 1, so the
 * caller decides what to do next.
 */
#include "state_folder.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace cabsim {

namespace {

// Unset, empty and relative values all give nullopt, so the caller can go on to its next choice.
std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::string> default_state_folder() {
  if (auto state = absolute_from_env("XDG_STATE_HOME")) return (*state / "zef-cabinet-sim").string();
  if (auto home = absolute_from_env("HOME")) return (*home / ".local/state/zef-cabinet-sim").string();
  return std::nullopt;
}

std::string own_program() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string() : self.string();
}

int exec_in_folder(const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
  // Not a child: a launcher killed while its child runs would leave that
  // child running on the same state folder, where the next run meets it.
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  // These pointers lead into the strings in words, so words must stay unchanged until execv().
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // A relative program path is resolved after this change of folder, against the new one.
  if (::chdir(folder.c_str()) != 0) {
    std::fprintf(stderr, "cabinet-sim: cannot enter %s: %s\n", folder.c_str(), std::strerror(errno));
    return 1;
  }
  ::execv(program.c_str(), argv.data());
  std::fprintf(stderr, "cabinet-sim: cannot run %s in %s: %s\n", program.c_str(), folder.c_str(), std::strerror(errno));
  return 1;
}

}  // namespace cabsim
