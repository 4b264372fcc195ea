// Test support: the programs' decision lines, as their debugger or show_decisions reads them.
#include "support.h"

namespace support {

std::vector<std::string> OwnLinesOf(const std::vector<std::string>& lines, const std::wstring& program) {
  std::string name = Narrow(LastPathPart(program));
  name = name.substr(0, name.find_last_of('.')) + ": ";
  std::vector<std::string> own;
  for (const std::string& line : lines) {
    if (line.compare(0, name.size(), name) == 0) own.push_back(line);
  }
  return own;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

}  // namespace support
