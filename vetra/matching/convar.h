// CConVar: a console variable in the engine's style.
//
// A name, a default text, flags and a help text; the value is a copy of the
// default, also read as a float and as an int.  Every variable is put at the
// head of one process-wide list when it is constructed.  Nothing here hands
// the list to a console; instead the operator's settings may give a
// variable another text (the key "convar.<name>", for example
// convar.vetra_lobby_address or ZEF_CONVAR_VETRA_LOBBY_ADDRESS in the
// environment), read each time a check-in reads the variables.
// Without such a setting each variable keeps its default: the defaults are
// the library's effective lobby configuration.
#pragma once

#include <memory>

class CConVar {
 public:
  // Makes the text reading answer with the flag's name instead of the value.
  static constexpr int kNeverAsString = 0x1000;

  CConVar(const char* name, const char* default_value, int flags, const char* help);
  // Takes the variable out of the list.
  ~CConVar();
  CConVar(const CConVar&) = delete;
  CConVar& operator=(const CConVar&) = delete;

  const char* GetName() const { return name_; }
  const char* GetHelpText() const { return help_; }
  const char* GetDefault() const { return default_; }
  int GetFlags() const { return flags_; }
  bool IsRegistered() const { return registered_; }
  const CConVar* GetNext() const { return next_; }

  // The value text (empty when there is none), or "FCVAR_NEVER_AS_STRING".
  const char* GetString() const;
  float GetFloat() const { return float_value_; }
  int GetInt() const { return int_value_; }

  // Gives the variable a new text, read again as a number.
  void SetValue(const char* text);

  // The most recently constructed variable; follow GetNext for the rest.
  static const CConVar* Head() { return list_head_; }

 private:
  static CConVar* list_head_;
  friend void ApplyConVarSettings();

  CConVar* next_;
  bool registered_ = false;
  const char* name_;
  const char* help_;
  int flags_;
  const char* default_;
  std::unique_ptr<char[]> value_;
  float float_value_ = 0.0f;
  int int_value_ = 0;
};

// Gives every variable that has an operator's setting its text.  Called by
// the check-in before it reads the variables; calls from several threads
// take turns.
void ApplyConVarSettings();

// The library's console variables.
extern CConVar vetra_lobby_address;
extern CConVar vetra_lobby_cgi;
extern CConVar vetra_lobby_port;
extern CConVar vetra_alivecheck_address;
extern CConVar vetra_alivecheck_port;
extern CConVar vetra_country;
extern CConVar vetra_version;
