// What every backend shares: the dry run in front of the OS's start, and
// command-line splitting by the Microsoft C runtime's rules (see process.h),
// so that a line means the same words everywhere.
#include <mutex>
#include <utility>

#include "platform/process.h"

namespace plat {

namespace {

bool blank(char c) { return c == ' ' || c == '\t'; }

std::mutex g_dry_run_mutex;  // guards g_dry_run
DryRunHook g_dry_run;

}  // namespace

void set_process_dry_run(DryRunHook hook) {
  std::lock_guard<std::mutex> lock(g_dry_run_mutex);
  g_dry_run = std::move(hook);
}

std::optional<Process> Process::start(const std::string& command_line, const std::string& working_dir,
                                      const StartOptions& options) {
  DryRunHook hook;
  {
    std::lock_guard<std::mutex> lock(g_dry_run_mutex);
    hook = g_dry_run;
  }
  if (!hook) return start_os(command_line, working_dir, options);
  if (!hook(StartRequest{command_line, working_dir, options})) return std::nullopt;
  Process started;
  started.dry_run_ = true;
  return std::optional<Process>(std::move(started));
}

std::optional<int> Process::wait() {
  if (dry_run_) {
    // Waited for once, as a real process is.
    dry_run_ = false;
    return 0;
  }
  return wait_os();
}

std::vector<std::string> split_command_line(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  const size_t n = line.size();
  while (i < n && blank(line[i])) ++i;
  if (i == n) return words;

  // The program: no escapes, only a quoted part at its start.
  std::string program;
  if (line[i] == '"') {
    ++i;
    while (i < n && line[i] != '"') program.push_back(line[i++]);
    if (i < n) ++i;  // the closing quote
  }
  while (i < n && !blank(line[i])) program.push_back(line[i++]);
  words.push_back(std::move(program));

  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i == n) break;
    std::string word;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      size_t backslashes = 0;
      while (i < n && line[i] == '\\') {
        ++backslashes;
        ++i;
      }
      if (i < n && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word.push_back('"');
          ++i;
        } else if (quoted && i + 1 < n && line[i + 1] == '"') {
          word.push_back('"');
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        word.append(backslashes, '\\');
        if (i < n && (quoted || !blank(line[i]))) word.push_back(line[i++]);
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string quote_command_word(std::string_view word) {
  // Backslashes are plain unless a quote follows them: a run of n before a
  // quote (the closing one included) becomes 2n, and the quote itself \".
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(2 * backslashes + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(2 * backslashes, '\\');
  out.push_back('"');
  return out;
}

}  // namespace plat
