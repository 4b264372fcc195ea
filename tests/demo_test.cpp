// scripts/demo as a newcomer runs it, with one step that fails: it must say what did not happen
// and end with 1, not show a failed step as done.
#include <windows.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::Narrow;

namespace {

// The folders the demo makes in the prefix, deleted when the holder goes.
struct DemoFolders {
  ~DemoFolders() {
    const std::wstring programs = support::SpecialFolder(CSIDL_COMMON_PROGRAMS);
    for (const std::wstring& folder : {programs + L"\\ORBEX Modeler 18", programs + L"\\Other Vendor",
                                       std::wstring(L"C:\\ORBEX Sample")}) {
      support::DeleteTree(folder);
    }
  }
};

}  // namespace

// The demo in a copy of the tree whose sample names a revision the programs refuse: the add makes
// no shortcut. The copy uses this build's programs and the prefix and Wine server the tests run
// in (its build and server steps are left out: both are done), and the x86_64 programs, which
// start fastest.
TEST(Demo, AFailedStepIsSaidAndEndsTheDemoWithOne) {
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // C:\ORBEX Sample, the Start menu's folders
  const DemoFolders folders;
  const support::TempDir dir;
  const std::wstring output = dir / L"demo.out";
  std::wstring bin = support::HelperPath(L"");
  bin = bin.substr(2, bin.size() - 3);  // the Linux path of the folder, from "Z:\...\"
  for (wchar_t& c : bin) {
    if (c == L'\\') c = L'/';
  }
  const std::wstring source = support::Widen(INSTUTIL_SOURCE_DIR);
  const std::wstring script =
      L"copy=$(mktemp -d \"${TMPDIR:-/tmp}/demo-test.XXXXXX\") && trap 'rm -rf \"$copy\"' EXIT && "
      L"mkdir -p \"$copy/scripts\" \"$copy/build/win64\" && "
      L"cp '" + source + L"/scripts/demo' '" + source + L"/scripts/wine-env' \"$copy/scripts/\" && "
      L"printf '#!/bin/sh\\n' >\"$copy/scripts/build\" && cp \"$copy/scripts/build\" \"$copy/scripts/wine-server\" && "
      L"chmod +x \"$copy/scripts/build\" \"$copy/scripts/wine-server\" && "
      L"cp -r '" + source + L"/sample' \"$copy/\" && "
      L"sed -i 's/value=\"18.1\"/value=\"NUL\"/' \"$copy/sample/ORBEX Sample/commonfiles/globalsettings/relinfo.xml\" && "
      L"ln -s '" + bin + L"' \"$copy/build/win64/bin\" && ln -s \"$WINEPREFIX\" \"$copy/build/win64/wineprefix\" && "
      L"\"$copy/scripts/demo\" --win64 >" + support::LinuxPathWord(output) + L" 2>&1";
  EXPECT_EQ(support::RunLinuxCommand(script, 120), 1u);
  const std::string shown = support::ReadBytes(output);
  for (const char* line : {
           "    add_shortcuts: refused shortcut \"Client ORBLIC_ADMIN Utility\" (revision \"NUL\"",
           "    exit code 0\n",
           "    NOT DONE: after the add, no shortcut ORBEX Modeler 18\\ORBEX Client Licensing\\Client ORBLIC_ADMIN "
           "Utility 18.1.lnk\n",
           "    NOT DONE: after the add, no shortcut ORBEX Modeler 18\\ORBEX Client Licensing\\User License "
           "Preferences 18.1.lnk\n",
           "    remove_shortcuts: refused to delete shortcut \"User License Preferences\" (revision \"NUL\"",
           "demo: some steps did not do what they show",
       }) {
    EXPECT_NE(shown.find(line), std::string::npos) << "no line \"" << line << "\" in:\n" << shown;
  }
  EXPECT_EQ(shown.find("every step did what it shows"), std::string::npos) << shown;
}
