// The programs' command lines from outside, each run as another process:
// --help and --version, bad options named in the error with exit status 2,
// every option of --help documented in the program's manual page, and
// operator-service's standard input and access log.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// How the child's standard input is set up.
enum class Stdin { DevNull, Pipe };

// A program run as a child, its standard output and error read through pipes.
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args, Stdin in = Stdin::DevNull) {
    int out[2], err[2], input[2];
    if (pipe(out) != 0 || pipe(err) != 0 || pipe(input) != 0) return;
    // Nothing the tools read may come from this machine's settings or
    // display: a tool that did not take --help must fail, not open a window,
    // start a script or restart the machine.
    const std::string record = testing::TempDir() + "command_line_restart_record";
    pid_ = fork();
    if (pid_ == 0) {
      if (in == Stdin::Pipe) {
        dup2(input[0], STDIN_FILENO);
      } else {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, STDIN_FILENO);
      }
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      for (int fd : {out[0], out[1], err[0], err[1], input[0], input[1]}) close(fd);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      setenv("ZEF_CONFIG", "/nonexistent/cabinet.ini", 1);
      setenv("ZEF_RESTART_RECORD", record.c_str(), 1);
      setenv("ZEF_LAUNCHER_SCRIPT_HOST", "true", 1);
      setenv("ZEF_SERIAL_COM2", "/nonexistent/ttyJVS", 1);
      std::vector<char*> argv;
      std::vector<std::string> words = {program};
      words.insert(words.end(), args.begin(), args.end());
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(input[0]);
    out_ = out[0];
    err_ = err[0];
    in_ = input[1];
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, err_, in_}) {
      if (fd >= 0) close(fd);
    }
  }

  bool started() const { return pid_ > 0; }
  void close_stdin() {
    close(in_);
    in_ = -1;
  }
  void signal(int signo) { kill(pid_, signo); }

  // Reads both streams to their end, then the exit status (-1: no normal exit).
  int finish() {
    while (out_ >= 0 || err_ >= 0) pump();
    int status = 0;
    waitpid(pid_, &status, 0);
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return *status_;
  }

  // The next whole line of standard error; nullopt at its end.
  std::optional<std::string> next_error_line() {
    for (;;) {
      const size_t nl = err_text_.find('\n', err_read_);
      if (nl != std::string::npos) {
        std::string line = err_text_.substr(err_read_, nl - err_read_);
        err_read_ = nl + 1;
        return line;
      }
      if (err_ < 0) return std::nullopt;
      pump();
    }
  }
  // Standard error's lines until one starting with prefix, which is returned.
  std::optional<std::string> error_line_starting(const std::string& prefix) {
    while (auto line = next_error_line()) {
      if (line->rfind(prefix, 0) == 0) return line;
    }
    return std::nullopt;
  }

  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

 private:
  // Waits for either stream and takes what it has.
  void pump() {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) return;
    take(fds[0], out_, out_text_);
    take(fds[1], err_, err_text_);
  }
  static void take(const pollfd& p, int& fd, std::string& text) {
    if (fd < 0 || p.revents == 0) return;
    char buf[4096];
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<size_t>(n));
    } else {
      close(fd);
      fd = -1;
    }
  }

  pid_t pid_ = -1;
  int out_ = -1, err_ = -1, in_ = -1;
  std::string out_text_, err_text_;
  size_t err_read_ = 0;
  std::optional<int> status_;
};

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

struct Program {
  const char* name;
  const char* path;
};

const Program kPrograms[] = {
    {"cabinet-sim", CABINET_SIM_PATH}, {"operator-service", OPERATOR_SERVICE_PATH},
    {"jvs-board", JVS_BOARD_PATH},     {"cabinet-check", CABINET_CHECK_PATH},
    {"ZEFJOYCFG", ZEFJOYCFG_PATH},     {"vetra_launcher", VETRA_LAUNCHER_PATH},
    {"haltscreen", HALTSCREEN_PATH},
};

std::string path_of(const std::string& name) {
  for (const Program& p : kPrograms) {
    if (name == p.name) return p.path;
  }
  return "";
}

TEST(CommandLine, EveryProgramHasHelpAndVersion) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    Child help(p.path, {"--help"});
    ASSERT_TRUE(help.started());
    EXPECT_EQ(help.finish(), 0) << help.err();
    EXPECT_EQ(first_line(help.out()).rfind(std::string("usage: ") + p.name, 0), 0u) << help.out();
    EXPECT_EQ(help.err(), "");

    Child version(p.path, {"--version"});
    ASSERT_TRUE(version.started());
    EXPECT_EQ(version.finish(), 0) << version.err();
    EXPECT_EQ(version.out(), std::string(p.name) + " (ZEF cabinet) " ZEF_VERSION "\n");
  }
}

TEST(CommandLine, ABadCommandLineIsNamedWithExitStatus2) {
  const struct {
    const char* program;
    std::vector<std::string> args;
    const char* error;  // standard error's first line
  } cases[] = {
      {"cabinet-sim", {"--frobnicate"}, "cabinet-sim: unknown option --frobnicate"},
      {"cabinet-sim", {"-x"}, "cabinet-sim: unknown option -x"},
      {"cabinet-sim", {"--lobby-db"}, "cabinet-sim: option --lobby-db needs a value"},
      {"cabinet-sim", {"--here=yes"}, "cabinet-sim: option --here takes no value"},
      {"cabinet-sim", {"--lan", "--lan-seconds", "0"}, "cabinet-sim: --lan-seconds takes a whole number of seconds"},
      {"cabinet-sim", {"--here", "stray"}, "cabinet-sim: unexpected argument 'stray'"},
      {"operator-service", {"--frobnicate"}, "operator-service: unknown option --frobnicate"},
      {"operator-service", {"--port"}, "operator-service: option --port needs a value"},
      {"operator-service", {"--port", "65536"}, "operator-service: --port takes a port number 0..65535, not '65536'"},
      {"operator-service", {"--checkin-port=x"}, "operator-service: --checkin-port takes a port number"},
      {"operator-service", {"--quiet=1"}, "operator-service: option --quiet takes no value"},
      {"operator-service", {"--control", "10.0.0.1:5"}, "operator-service: --control takes a loopback address"},
      {"operator-service", {"stray"}, "operator-service: unexpected argument 'stray'"},
      {"jvs-board", {"--frobnicate"}, "jvs-board: unknown option --frobnicate"},
      {"jvs-board", {"--nodes"}, "jvs-board: option --nodes needs a value"},
      {"jvs-board", {"--nodes", "33"}, "jvs-board: --nodes takes a count of 0..32"},
      {"jvs-board", {"--sniff=1"}, "jvs-board: option --sniff takes no value"},
      {"cabinet-check", {"--frobnicate"}, "cabinet-check: unknown option --frobnicate"},
      {"cabinet-check", {"--inputs-seconds"}, "cabinet-check: option --inputs-seconds needs a value"},
      {"cabinet-check", {"--inputs-seconds", "-1"}, "cabinet-check: --inputs-seconds takes a number from 0 to 3600"},
      {"cabinet-check", {"--service", "nocolon"}, "cabinet-check: --service takes HOST:PORT"},
      {"cabinet-check", {"stray"}, "cabinet-check: unexpected argument 'stray'"},
  };
  for (const auto& c : cases) {
    std::string joined = c.program;
    for (const auto& a : c.args) joined += " " + a;
    SCOPED_TRACE(joined);
    Child run(path_of(c.program), c.args);
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.finish(), 2) << run.err();
    EXPECT_EQ(first_line(run.err()).rfind(c.error, 0), 0u) << run.err();
    EXPECT_EQ(run.out(), "");
  }
}

// The long options a text names ("--name"; in a manual page's source the
// hyphens are escaped, "\-\-name").
std::set<std::string> long_options(std::string text) {
  text = std::regex_replace(text, std::regex(R"(\\-)"), "-");
  std::set<std::string> names;
  const std::regex option(R"(--[a-z][a-z0-9-]*)");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it) {
    names.insert(it->str());
  }
  return names;
}

// The OPTIONS section of a manual page's source.
std::string options_section(const std::string& page) {
  const size_t begin = page.find("\n.SH OPTIONS");
  if (begin == std::string::npos) return "";
  const size_t end = page.find("\n.SH ", begin + 1);
  return page.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

TEST(CommandLine, TheManualPageDocumentsEveryOptionOfTheHelp) {
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.name);
    std::ifstream in(std::string(MAN_DIR) + "/" + p.name + ".1");
    ASSERT_TRUE(in.good()) << "no manual page for " << p.name;
    std::stringstream page;
    page << in.rdbuf();
    EXPECT_NE(page.str().find(".SH NAME\n" + std::string(p.name) + " \\- "), std::string::npos);
    const std::set<std::string> documented = long_options(options_section(page.str()));

    Child help(p.path, {"--help"});
    ASSERT_TRUE(help.started());
    ASSERT_EQ(help.finish(), 0);
    const std::set<std::string> offered = long_options(help.out());
    EXPECT_FALSE(offered.empty());
    for (const std::string& o : offered) EXPECT_TRUE(documented.count(o)) << o << " is not in the manual page";
    for (const std::string& o : documented) EXPECT_TRUE(offered.count(o)) << o << " is not in --help";
  }
}

// ---------------------------------------------------------------- operator-service

// "operator-service: serving http://127.0.0.1:PORT ..." -> PORT.
int served_port(Child& service) {
  const auto line = service.error_line_starting("operator-service: serving http://127.0.0.1:");
  if (!line) return -1;
  return std::atoi(line->c_str() + std::strlen("operator-service: serving http://127.0.0.1:"));
}

// One HTTP/1.0 GET on loopback; the answer's status code, -1 without one.
int http_status(int port, const std::string& path) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(s);
    return -1;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  if (send(s, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(s);
    return -1;
  }
  std::string answer;
  char buf[4096];
  for (ssize_t n; (n = recv(s, buf, sizeof buf, 0)) > 0;) answer.append(buf, static_cast<size_t>(n));
  close(s);
  if (answer.rfind("HTTP/1.", 0) != 0 || answer.size() < 12) return -1;
  return std::atoi(answer.c_str() + 9);
}

TEST(OperatorServiceProgram, LogsEachAnsweredRequestWithItsStatus) {
  Child service(OPERATOR_SERVICE_PATH, {"--port", "0"}, Stdin::Pipe);
  ASSERT_TRUE(service.started());
  const int port = served_port(service);
  ASSERT_GT(port, 0) << service.err();
  EXPECT_EQ(http_status(port, "/news/"), 200);
  EXPECT_EQ(http_status(port, "/no/such/page"), 404);
  // Each line is written before its answer is sent; the end of input then
  // ends the service, and so its standard error.
  service.close_stdin();
  EXPECT_EQ(service.error_line_starting("operator-service: GET"), "operator-service: GET /news/ 200");
  EXPECT_EQ(service.error_line_starting("operator-service: GET"), "operator-service: GET /no/such/page 404");
  EXPECT_EQ(service.finish(), 0);
}

TEST(OperatorServiceProgram, QuietLogsNoRequest) {
  Child service(OPERATOR_SERVICE_PATH, {"--port", "0", "--quiet"}, Stdin::Pipe);
  ASSERT_TRUE(service.started());
  const int port = served_port(service);
  ASSERT_GT(port, 0) << service.err();
  EXPECT_EQ(http_status(port, "/news/"), 200);
  service.close_stdin();
  EXPECT_EQ(service.finish(), 0);
  EXPECT_EQ(service.err().find("GET /news/"), std::string::npos) << service.err();
  EXPECT_EQ(service.out(), "");
}

// The end of a pipe is its parent going away: the service stops, and says
// why.
TEST(OperatorServiceProgram, TheEndOfAPipeOnStandardInputStopsItAndSaysSo) {
  Child service(OPERATOR_SERVICE_PATH, {"--port", "0"}, Stdin::Pipe);
  ASSERT_TRUE(service.started());
  ASSERT_GT(served_port(service), 0) << service.err();
  service.close_stdin();
  EXPECT_EQ(service.finish(), 0);
  EXPECT_NE(service.err().find("operator-service: standard input ended: stopping\n"), std::string::npos)
      << service.err();
}

// /dev/null is what a shell gives a job started with '&': it ends at once
// and means nothing, so the service keeps serving until a signal.
TEST(OperatorServiceProgram, StandardInputFromDevNullLeavesItServingUntilASignal) {
  Child service(OPERATOR_SERVICE_PATH, {"--port", "0"}, Stdin::DevNull);
  ASSERT_TRUE(service.started());
  const int port = served_port(service);
  ASSERT_GT(port, 0) << service.err();
  EXPECT_EQ(http_status(port, "/news/"), 200);
  service.signal(SIGTERM);
  EXPECT_EQ(service.error_line_starting("operator-service: GET"), "operator-service: GET /news/ 200");
  EXPECT_EQ(service.finish(), 0);
  EXPECT_NE(service.err().find("operator-service: SIGTERM: stopping\n"), std::string::npos) << service.err();
  EXPECT_EQ(service.err().find("standard input ended"), std::string::npos) << service.err();
}

}  // namespace
