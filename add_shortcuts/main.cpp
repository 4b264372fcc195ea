// add_shortcuts: creates the two Start-menu shortcuts to the licensing administration tool.
#include <instutil/instutil.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Without an install root the target would lie at a drive's or a share's root, where anyone
  // who can make a folder could plant the program the shortcuts start; while another program
  // keeps the release file busy, its folder name and revision are unknown. Create nothing.
  if (!CheckAndReportInstallation()) {
    ReportCreatedNothing();
    return 0;
  }
  unsigned int installRootSize = GetInstallRoot(nullptr, 0);
  wchar_t* installRoot = new wchar_t[installRootSize];
  GetInstallRoot(installRoot, installRootSize);

  unsigned int folderNameSize = ReadStartMenuFolderNameSized(nullptr, 0);
  wchar_t* folderName = new wchar_t[folderNameSize];
  ReadStartMenuFolderNameSized(folderName, folderNameSize);

  wchar_t* folder = ConcatStrings(3, L"\\", folderName, L"\\ORBEX Client Licensing\\");
  wchar_t* targetDirectory = ConcatStrings(2, installRoot, L"\\commonfiles\\tools\\winx64\\");
  wchar_t* firstArguments = ConcatStrings(1, L" -client_licutil");
  wchar_t* secondArguments = ConcatStrings(1, L" -userprefs");

  unsigned int revisionSize = ReadShortcutRevisionSized(nullptr, 0);
  wchar_t* revision = new wchar_t[revisionSize];
  ReadShortcutRevisionSized(revision, revisionSize);

  wchar_t* firstDescription =
      ConcatStrings(2, revision, L" ORBEX, Inc. Client Licensing Administration Utility");
  wchar_t* secondDescription = ConcatStrings(2, revision, L" ORBEX User License Preferences");
  wchar_t* iconPath = nullptr;

  CreateStartMenuShortcutReleaseRevision(targetDirectory, L"orbexlm_relutil.exe", firstArguments,
                                         iconPath, L"%USERPROFILE%", folder,
                                         L"Client ORBLIC_ADMIN Utility", firstDescription,
                                         SW_SHOWNORMAL);
  CreateStartMenuShortcutReleaseRevision(targetDirectory, L"orbexlm_relutil.exe", secondArguments,
                                         iconPath, L"%USERPROFILE%", folder,
                                         L"User License Preferences", secondDescription,
                                         SW_SHOWNORMAL);

  FreeString(&installRoot);
  FreeString(&folder);
  FreeString(&targetDirectory);
  FreeString(&iconPath);
  FreeString(&folderName);
  FreeString(&firstArguments);
  FreeString(&secondArguments);
  FreeString(&firstDescription);
  FreeString(&secondDescription);
  FreeString(&revision);
  return 0;
}
