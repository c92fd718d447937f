// A stand-in engine process (prowl_engine_host) that loads the engine, prowl
// and a menu module, its console driven by the test as a technician's
// keyboard and screen: on Linux a pseudo-terminal, on Windows the standard
// input and output pipes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace prowltest {

class EngineProcess {
 public:
  // prowl: the library to load first, or "-" for none.
  EngineProcess(const char* prowl, const char* menushell);
  ~EngineProcess();
  EngineProcess(const EngineProcess&) = delete;
  EngineProcess& operator=(const EngineProcess&) = delete;

  bool started() const;

  // Reads the console until `text` has arrived after the last text waited
  // for (true), or the process has closed it (false).  Everything read so
  // far is in screen().
  bool wait_for(const std::string& text);
  void type(const std::string& text);
  // Waits for the process's end: its exit status.
  int exit_status();
  // What the process wrote to its standard error (Linux; on Windows that
  // goes with the console output into screen()).
  std::string error_output();

  const std::string& screen() const { return screen_; }
  // What arrived after a mark().
  std::string since(std::size_t from) const { return screen_.substr(from); }
  std::size_t mark() const { return searched_; }

 private:
  struct Os;
  // Appends what the console shows next to screen_; false at its end.
  bool read_more();

  std::unique_ptr<Os> os_;
  std::string screen_;
  std::size_t searched_ = 0;
};

}  // namespace prowltest
