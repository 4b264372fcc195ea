// The control for the planted-DLL tests: a GUI program that writes a shell link to the path it is
// given, as the programs do, but starts with the platform's ordinary DLL search. The tests expect
// it to load what is planted beside it; otherwise their overrides would show nothing.
#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <shlobj.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR commandLine, int) {
  CoInitialize(nullptr);
  IShellLinkW* link = nullptr;
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                              reinterpret_cast<void**>(&link)))) {
    return 1;
  }
  link->SetPath(L"C:\\windows\\notepad.exe");
  link->SetDescription(L"control");
  IPersistFile* file = nullptr;
  HRESULT result = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
  if (SUCCEEDED(result)) {
    result = file->Save(commandLine, TRUE);
    file->Release();
  }
  link->Release();
  return SUCCEEDED(result) ? 0 : 2;
}
