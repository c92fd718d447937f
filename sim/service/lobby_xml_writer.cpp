// The lobby store's XML answers (see lobby_xml_writer.h).
#include "sim/service/lobby_xml_writer.h"

#include "sim/service/operator_service.h"

namespace svcsim::lobby {

namespace {

void append_escaped(std::string& out, const std::string& s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

}  // namespace

void append_record(std::string& out, const std::string& id, const Fields& fields) {
  out += "<record id=\"";
  append_escaped(out, id);
  out += "\">";
  for (const auto& kv : fields) {
    out += '<';
    out += kv.first;
    out += '>';
    append_escaped(out, kv.second);
    out += "</";
    out += kv.first;
    out += '>';
  }
  out += "</record>";
}

std::string finish(int status, const std::string& records) {
  return "<?xml version=\"1.0\" encoding=\"EUC-JP\"?><lobby><status>" + std::to_string(status) + "</status>" + records +
         "</lobby>";
}

std::string euc(const char* utf8) { return utf8_to_eucjp(utf8).value_or(std::string()); }

}  // namespace svcsim::lobby
