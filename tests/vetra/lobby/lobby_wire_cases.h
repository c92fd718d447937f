// The lobby request classes' operations as data: what the cabinet does,
// what the simulated service answers, what goes on the wire and what the
// object holds afterwards.  The cases are in lobby_wire_cases.cpp, the test
// that runs them in lobby_classes_test.cpp.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lobby_subjects.h"

namespace lobbytest {

// What a failed exchange leaves.
enum class Kind {
  Send,  // a single request, or requests that each stop at a failure: the fields as they were
  Poll,  // the entry poll: the fields it reads emptied
  Held,  // a request and a re-parse of its (cleared) answer: the fields read emptied
};

struct Op {
  MakeFn make;
  std::function<void(CLobbyRequest&)> prepare;  // setters, before the calls
  std::function<int(CLobbyRequest&)> call;      // the operations; their result
};

template <class T>
Op op(std::function<void(T&)> prepare, std::function<int(T&)> call) {
  return Op{&Chain<T>::Make,
            [prepare](CLobbyRequest& r) {
              if (prepare) prepare(dynamic_cast<T&>(r));
            },
            [call](CLobbyRequest& r) { return call(dynamic_cast<T&>(r)); }};
}

struct Case {
  const char* name;
  Op op;
  Kind kind;
  const char* program;                                       // where the requests go, without ".cgi"
  std::vector<std::pair<std::string, std::string>> answers;  // cmd, answer (UTF-8)
  std::vector<std::string> queries;                          // each request's query after the common part
  int result;
  std::vector<std::string> read;  // "element=value" (UTF-8) read from the answer ("Owner::element" where shared)
  std::vector<std::string> kept;  // "element=value" the operation leaves alone
};

std::vector<Case> WireCases();

}  // namespace lobbytest
