// remove_shortcuts: deletes the two Start-menu shortcuts and the folders they leave empty.
#include <instutil/instutil.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // Without an install root, or while another program keeps the release file busy, the folder
  // name and revision are unknown, and the folder without them may hold another installation's
  // shortcuts: delete and remove nothing.
  if (!CheckAndReportInstallation()) {
    ReportDeletedNothing();
    return 0;
  }

  unsigned int folderNameSize = ReadStartMenuFolderNameSized(nullptr, 0);
  wchar_t* folderName = new wchar_t[folderNameSize];
  ReadStartMenuFolderNameSized(folderName, folderNameSize);

  wchar_t* folderPrefix = ConcatStrings(3, L"\\", folderName, L"\\");
  wchar_t* folder = ConcatStrings(2, folderPrefix, L"ORBEX Client Licensing\\");

  DeleteStartMenuShortcutReleaseRevision(folder, L"Client ORBLIC_ADMIN Utility");
  DeleteStartMenuShortcutReleaseRevision(folder, L"User License Preferences");
  RemoveStartMenuFolder(folder);
  RemoveProgramsSubfolder(folderName);

  FreeString(&folderPrefix);
  FreeString(&folder);
  FreeString(&folderName);
  return 0;
}
