// The programs' decision reports: one line for each decision, through OutputDebugStringW. Every
// text of every line is here: the installation check and each kind of shortcut and folder
// decision, with the rules that refuse a path.
#include "internal.h"

#include <shlwapi.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>
#include <string>

using namespace instutil_detail;

namespace {

// The rule a refused path broke, as the reports name it.
const wchar_t* RefusalRule(PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::kUnsafeName:
      return L"the name must be a plain file name";
    case PathRefusal::kUnsafeRevision:
      return L"the revision must be a plain file name";
    case PathRefusal::kUnsafeFolder:
      return L"the folder must begin with a backslash and hold only plain file names";
    case PathRefusal::kNoFolderComponent:
      return L"the folder names none below the programs folder";
    case PathRefusal::kNoProgramsFolder:
      return L"the Start menu's programs folder is unknown";
    case PathRefusal::kFolderTooLong:
      return L"the folder path would have 248 characters or more";
    case PathRefusal::kShortcutTooLong:
      return L"the shortcut path would have 260 characters or more";
    case PathRefusal::kNone:
      break;
  }
  return L"";
}

// Sends one decision line: the program's file name without its extension (a viewer of several
// programs' output needs to tell them apart), ": ", the text and a line feed.
void SendLine(const std::wstring& text) {
  OwnedString programPath = QueryString(GetModulePath);
  wchar_t* programName = PathFindFileNameW(programPath.get());
  PathRemoveExtensionW(programName);
  std::wstring line(programName[0] != L'\0' ? programName : L"instutil");
  line += L": ";
  line += text;
  line += L"\n";
  OutputDebugStringW(line.c_str());
}

// ReportDecision for the library's own lines, with the parts counted by the compiler.
void Report(std::initializer_list<const wchar_t*> parts) { SendLine(Concat(parts).get()); }

}  // namespace

void ReportDecision(unsigned int count, ...) {
  va_list parts;
  va_start(parts, count);
  OwnedString text = ConcatCounted(count, parts);
  va_end(parts);
  SendLine(text.get());
}

void ReportCreatedNothing() { Report({L"created nothing"}); }

void ReportDeletedNothing() { Report({L"deleted nothing"}); }

int CheckAndReportInstallation() {
  OwnedString root = QueryString(GetInstallRoot);
  if (root[0] == L'\0') {
    OwnedString program = QueryString(GetModulePath);
    if (program[0] == L'\0') {
      Report({L"no install root: the program's own path is unknown or too long"});
    } else {
      Report({L"no install root: \"", program.get(),
              L"\" lies fewer than five folders below a drive's or a share's root"});
    }
    return 0;
  }
  Report({L"install root \"", root.get(), L"\""});

  OwnedString file = SharedReleaseFile();
  // Looked at before reading, which creates a missing file empty.
  DWORD attributes = GetFileAttributesW(file.get());
  bool present = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  if (!CanReadReleaseInformation()) {
    Report({L"release file \"", file.get(), L"\" is kept busy by another program"});
    return 0;
  }
  if (present) {
    OwnedString folderName = QueryString(ReadStartMenuFolderNameSized);
    OwnedString revision = QueryString(ReadShortcutRevisionSized);
    Report({L"release file \"", file.get(), L"\": product folder \"", folderName.get(),
            L"\", revision \"", revision.get(), L"\""});
    for (const std::wstring& key : KeysWithoutQuotedValue()) {
      Report({L"release file \"", file.get(), L"\": key \"", key.c_str(),
              L"\" has no value in double quotes, so it reads as empty"});
    }
  } else {
    Report({L"no release file \"", file.get(), L"\": no product folder, no revision"});
  }

  bool allUsers = false;
  OwnedString programs = ChosenProgramsFolder(&allUsers);
  if (programs[0] == L'\0') {
    Report({L"no Start menu: the shell knows no programs folder"});
  } else if (allUsers) {
    Report({L"all users' Start menu \"", programs.get(), L"\": the user is an administrator"});
  } else {
    Report({L"the user's own Start menu \"", programs.get(),
            L"\": the user is not an administrator"});
  }
  return 1;
}

namespace instutil_detail {

void ReportBusyReleaseFile(ShortcutAction action, const wchar_t* name) {
  Report({action == ShortcutAction::kCreate ? L"created no shortcut \"" : L"deleted no shortcut \"",
          name, L"\": another program keeps the release file busy"});
}

void ReportRefusedShortcut(ShortcutAction action, const wchar_t* name, const wchar_t* revision,
                           const wchar_t* folder, PathRefusal refusal) {
  Report({action == ShortcutAction::kCreate ? L"refused shortcut \"" : L"refused to delete shortcut \"",
          name, L"\" (revision \"", revision, L"\", folder \"", folder, L"\"): ", RefusalRule(refusal)});
}

void ReportShortcutWrite(const wchar_t* path, bool existed, HRESULT result) {
  if (SUCCEEDED(result)) {
    Report({existed ? L"replaced shortcut \"" : L"created shortcut \"", path, L"\""});
    return;
  }
  wchar_t code[16];
  swprintf(code, 16, L"0x%08lX", static_cast<unsigned long>(result));
  Report({L"could not write shortcut \"", path, L"\": error ", code});
}

void ReportShortcutDeletion(const wchar_t* path, bool existed, bool deleted) {
  const wchar_t* what = deleted ? L"deleted shortcut \""
                                : (existed ? L"could not delete shortcut \"" : L"no shortcut to delete at \"");
  Report({what, path, L"\""});
}

void ReportFolderRemoval(const wchar_t* path, FolderOutcome outcome) {
  switch (outcome) {
    case FolderOutcome::kKept:
      Report({L"kept folder \"", path, L"\": it holds files"});
      break;
    case FolderOutcome::kKeptForEntries:
      Report({L"kept folder \"", path, L"\": it holds folders or hidden files"});
      break;
    case FolderOutcome::kRemoved:
      Report({L"removed folder \"", path, L"\""});
      break;
    case FolderOutcome::kAbsent:
      Report({L"no folder to remove at \"", path, L"\""});
      break;
    case FolderOutcome::kFailed:
      Report({L"could not remove folder \"", path, L"\""});
      break;
  }
}

void ReportRefusedFolder(const wchar_t* folder, PathRefusal refusal) {
  if (refusal == PathRefusal::kNoFolderComponent) {
    Report({L"removed no folder: ", RefusalRule(refusal)});
  } else {
    Report({L"refused to remove folder \"", folder, L"\": ", RefusalRule(refusal)});
  }
}

void ReportRefusedProductFolder(const wchar_t* name, PathRefusal refusal) {
  switch (refusal) {
    case PathRefusal::kNoFolderComponent:
      Report({L"removed no product folder: the name is empty"});
      break;
    case PathRefusal::kUnsafeFolder:
      Report({L"refused to remove product folder \"", name, L"\": the name must hold only plain file names"});
      break;
    case PathRefusal::kNoProgramsFolder:
      Report({L"removed no product folder: ", RefusalRule(refusal)});
      break;
    default:
      Report({L"refused to remove product folder \"", name, L"\": ", RefusalRule(refusal)});
      break;
  }
}

}  // namespace instutil_detail
