// CIncomeRecorder: coin and play reports to the income server's
// "recorder.php", and the income log of the library's open and close.
//
// One global object, constructed at load.  The game reports an event by
// number; events 19 to 39 are reports (21 only counts a coin), any other
// number does nothing.
//
// Not yet in the library: the requests and the log.  A report is lost as
// one whose server cannot be reached (the call answers as always), and no
// income log can be opened.
#pragma once

class CIncomeRecorder {
 public:
  static constexpr int kFirstEvent = 19;
  static constexpr int kLastEvent = 39;

  CIncomeRecorder() = default;
  virtual ~CIncomeRecorder() = default;
  CIncomeRecorder(const CIncomeRecorder&) = delete;
  CIncomeRecorder& operator=(const CIncomeRecorder&) = delete;

  // 1 for the events 19 to 39, 0 for any other number.
  int Report(int event);
  bool OpenLog();
  bool CloseLog();
};

extern CIncomeRecorder g_IncomeRecorder;
