// Test support: DLLs planted where a process might search for them, and the marks they leave.
#include "support.h"

#include <gtest/gtest.h>

namespace support {

namespace {

// DLLs that the shell link object, COM, the cryptography and the security functions and the
// stack protector's set-up load on demand, none of them a KnownDLL on Windows. Wine's own user32
// imports version.dll and loads imm32.dll while the process is being loaded, before any code of
// the program runs; on Windows, user32 is a KnownDLL, whose dependencies come from the system
// folder. Planted, those two would stop every process here, whatever it does, so they are left
// out.
const wchar_t* const kOnDemandDlls[] = {L"uxtheme", L"bcrypt", L"crypt32", L"rsaenh", L"dwmapi", L"propsys",
                                        L"ntmarta"};

}  // namespace

PlantedDlls::~PlantedDlls() {
  for (const std::wstring& path : planted_) {
    DeleteFileW(path.c_str());
    DeleteFileW((path + L".loaded").c_str());
  }
}

bool PlantedDlls::PlantIn(const std::wstring& folder) {
  const std::wstring marker = HelperPath(x86_ ? L"planted_marker32.dll" : L"planted_marker.dll");
  for (const wchar_t* name : kOnDemandDlls) {
    const std::wstring path = folder + L"\\" + name + L".dll";
    if (!CopyFileW(marker.c_str(), path.c_str(), FALSE)) {
      ADD_FAILURE() << "cannot plant " << Narrow(path);
      return false;
    }
    planted_.push_back(path);
  }
  return true;
}

std::wstring PlantedDlls::environment() const {
  std::wstring names;
  for (const wchar_t* name : kOnDemandDlls) names += (names.empty() ? L"" : L",") + std::wstring(name);
  return L"WINEDLLOVERRIDES='winemenubuilder.exe=d;" + names + L"=n,b'";
}

std::vector<std::string> PlantedDlls::TakeLoaded() {
  std::vector<std::string> loaded;
  for (const std::wstring& path : planted_) {
    const std::wstring mark = path + L".loaded";
    if (!Exists(mark)) continue;
    loaded.push_back(Narrow(path));
    DeleteFileW(mark.c_str());
  }
  return loaded;
}

}  // namespace support
