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

// One operation; written with Wire below.
struct Case {
  const char* name = nullptr;
  Op op;
  Kind kind = Kind::Send;
  const char* program = nullptr;                             // where the requests go, without ".cgi"
  std::vector<std::pair<std::string, std::string>> answers;  // cmd, answer (UTF-8)
  std::vector<std::string> queries;                          // each request's query after the common part
  int result = 0;
  std::vector<std::string> read;  // "element=value" (UTF-8) read from the answer ("Owner::element" where shared)
  std::vector<std::string> kept;  // "element=value" the operation leaves alone
};

// A Case built step by step, each field by name:
//
//   Wire("card put")
//       .Does(op<CLobbyCard>(...))
//       .FailureLeaves(Kind::Send)
//       .Program("LobbyCard")
//       .Answers({{"put", kOk}})
//       .Sends({"&cmd=put&card_id=..."})
//       .Returns(1)
//       .Reads({...})   // when the operation reads an answer
//       .Keeps({...});  // when it leaves fields alone
class Wire {
 public:
  explicit Wire(const char* name) { case_.name = name; }
  // The operation: the object, its setters and its calls.
  Wire& Does(Op op) {
    case_.op = std::move(op);
    return *this;
  }
  Wire& FailureLeaves(Kind kind) {
    case_.kind = kind;
    return *this;
  }
  // Where the requests go, without ".cgi".
  Wire& Program(const char* program) {
    case_.program = program;
    return *this;
  }
  // The service's answer to each cmd (UTF-8).
  Wire& Answers(std::vector<std::pair<std::string, std::string>> answers) {
    case_.answers = std::move(answers);
    return *this;
  }
  // Each request's query after the common part, in order.
  Wire& Sends(std::vector<std::string> queries) {
    case_.queries = std::move(queries);
    return *this;
  }
  Wire& Returns(int result) {
    case_.result = result;
    return *this;
  }
  // "element=value" (UTF-8) read from the answer ("Owner::element" where shared).
  Wire& Reads(std::vector<std::string> read) {
    case_.read = std::move(read);
    return *this;
  }
  // "element=value" the operation leaves alone.
  Wire& Keeps(std::vector<std::string> kept) {
    case_.kept = std::move(kept);
    return *this;
  }
  operator Case() const { return case_; }

 private:
  Case case_{};
};

std::vector<Case> WireCases();

}  // namespace lobbytest
