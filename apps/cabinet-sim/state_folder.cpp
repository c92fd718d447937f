/*
 * Builds the state folder's path from the environment without creating it, and runs a program in a
 * given folder by joining its path and quoted arguments into one command line.
 */
#include "state_folder.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/process.h"

namespace cabsim {

namespace {

std::optional<std::filesystem::path> absolute_from_env(const char* name) {
  const char* value = std::getenv(name);
  // An empty value fails here too, since its first character is the terminating null.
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

std::string quote_argument(const std::string& word) {
  // An empty word must be quoted or it would vanish from the line; a\b passes unchanged, while "a
  // b" goes to the quoting call.
  if (!word.empty() && word.find_first_of(" \t\"") == std::string::npos) return word;
  return plat::quote_command_word(word);
}

int run_in_folder(const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
  // The program word ends at the next quote and takes backslashes as they
  // are; a path holds no quote.
  std::string line = "\"" + program + "\"";
  for (const auto& a : args) line += " " + quote_argument(a);
  auto child = plat::Process::start(line, folder);
  if (!child) {
    std::fprintf(stderr, "cabinet-sim: cannot start %s in %s\n", program.c_str(), folder.c_str());
    return 1;
  }
  // A wait without an exit code also gives 1, indistinguishable from a program that exits with 1.
  const auto rc = child->wait();
  return rc ? *rc : 1;
}

}  // namespace cabsim
