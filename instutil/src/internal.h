// Helpers shared by the library's sources; not part of the public interface.
#ifndef INSTUTIL_INTERNAL_H
#define INSTUTIL_INTERNAL_H

#include <instutil/instutil.h>

#include <cstdarg>
#include <initializer_list>
#include <string>
#include <vector>

// The holders, and where the library writes: the private headers the plug-ins include too.
#include "holders.h"
#include "locations.h"

namespace instutil_detail {

// Owned results and the size query (paths.cpp, and the template here) -----------------------

// The size query: returns 0 after copying `value` when `size` holds it, else the size needed.
unsigned int CopyIfFits(const wchar_t* value, wchar_t* buffer, unsigned int size);

// Runs a size query (ask, allocate, fill) and returns the filled string; asks again while the
// answer grew between the two calls.
template <typename Query>
OwnedString QueryString(Query query) {
  unsigned int size = query(nullptr, 0);
  for (;;) {
    if (size == 0) size = 1;
    OwnedString buffer(new wchar_t[size]);
    buffer[0] = L'\0';
    unsigned int needed = query(buffer.get(), size);
    if (needed == 0 || needed <= size) return buffer;
    size = needed;
  }
}

// Registry values (registry.cpp) -------------------------------------------------------------

// Reads the value's type and bytes whole, whatever their length, again while it grows between
// the size query and the read; the registry's status otherwise.
LSTATUS QueryValueBytes(HKEY key, const wchar_t* name, DWORD* type, std::vector<BYTE>* data);
// A string value's text: its characters up to the first terminator or the end of the data
// (stored without one).
std::wstring StoredText(const std::vector<BYTE>& data);

// Strings and paths (paths.cpp) --------------------------------------------------------------

// The parts joined in order into a new string, null parts skipped: ConcatStrings for the
// library's own calls, whose parts the compiler counts, so that a miscount cannot be written.
OwnedString Concat(std::initializer_list<const wchar_t*> parts);
// The same join for the public counted forms (ConcatStrings, ReportDecision): `count` parts read
// from the caller's list, which the caller then ends.
OwnedString ConcatCounted(unsigned int count, va_list parts);

// A copy of the path with runs of backslashes made one (a leading "\\\\" of a share kept): the
// file system reads them as one separator, but the shell refuses some paths that hold them.
OwnedString CollapseSeparators(const wchar_t* path);

// The path-safety rules (pathsafety.cpp) -----------------------------------------------------

// True for a drive letter, a colon and a separator, or \\server\share: a path that means the
// same file whatever the caller's current folder and drive are. A relative path would land in
// the installer's working folder, and a rooted one without a drive ("\x") at the current
// drive's root, where anyone may create the file first.
bool IsFullPath(const std::wstring& path);

// Path safety for values that end up inside the programs folder. A name is one path component;
// a folder is a list of components separated by backslashes, where empty components (from
// doubled backslashes) are harmless.
bool IsSafePathName(const wchar_t* name);
bool IsSafeFolder(const wchar_t* folder);
// True when the folder names at least one real component, so that it cannot mean the base itself.
bool HasFolderComponent(const wchar_t* folder);

// True when the path, its repeated separators made one, is shorter than MAX_PATH: the longest
// path that programs which are not long-path aware can create, open and remove on Windows (Wine
// accepts longer ones in some places and refuses them in others).
bool FitsPlatformPath(const wchar_t* path);

// Windows creates no directory whose path has this many characters or more: MAX_PATH less room
// for an 8.3 file name.
constexpr size_t kDirectoryPathLimit = MAX_PATH - 12;
// True when the directory path, its repeated separators made one and a trailing one left out,
// has fewer than MAX_PATH - 12 (248) characters: Windows creates no longer directory, so a
// longer chain would be made in part and removed in part.
bool FitsPlatformDirectory(const wchar_t* path);

// Folders and the read-only mark (folders.cpp) -----------------------------------------------

// Creates every missing level of the directory path, outermost first; `outermostCreated`, when
// not null, receives the outermost folder this call created itself (left null when none).
void CreateMissingFolders(const wchar_t* path, OwnedString* outermostCreated);
// Removes the directory path and its parents up to `outermost`, innermost first, each only
// while it is empty: undoes CreateMissingFolders.
void RemoveCreatedFolders(const wchar_t* path, const wchar_t* outermost);

// Makes the file at the path writable, so that the library can replace or delete its own file
// that was marked read-only; never a directory. Returns the attributes it had, for
// RestoreAttributes, or INVALID_FILE_ATTRIBUTES when it changed nothing.
DWORD ClearReadOnly(const wchar_t* path);
// Gives the file back the attributes ClearReadOnly returned; nothing for INVALID_FILE_ATTRIBUTES.
void RestoreAttributes(const wchar_t* path, DWORD attributes);

// Reading files, and release information (relinfo.cpp) ---------------------------------------

// How a whole-file read ended: read, not read (missing and not creatable, a directory, no
// access), or kept from being read by another process for longer than the reader waits.
enum class FileRead { kRead, kFailed, kBusy };
// Reads the file whole into a new zero-terminated buffer (null when it did not open or was
// busy), created empty when missing; tries again for a while when another process holds it.
FileRead ReadFileContents(const wchar_t* path, char** contents);
// The file's first white-space-delimited word, each byte one character; empty when the file
// does not open. Reading stops one character past `longest`: a longer word comes back with
// longest + 1 characters, so that a file without white space is never read whole.
std::wstring ReadFirstWord(const wchar_t* path, size_t longest);
// install root + "\commonfiles\globalsettings\relinfo.xml", or null when the install root is
// unknown.
OwnedString SharedReleaseFile();
// The keys that the shared release information file holds without a pair of double quotes
// after them (a single-quoted value, a key at the file's end), which read as empty; folder name
// first.
std::vector<std::wstring> KeysWithoutQuotedValue();
// The shortcut revision of the shared or the module's release information file (empty when
// there is none); false, with nothing to go by, when another process keeps the file busy.
bool ReadShortcutRevisionUnlessBusy(OwnedString* revision);
bool ReadModuleShortcutRevisionUnlessBusy(OwnedString* revision);

// The revision of the "FixedRevision" shortcut operations (shortcuts.cpp, removal.cpp).
constexpr wchar_t kFixedRevision[] = L"18.1";

// The paths of shortcuts and folders in the Start menu (startmenu.cpp) -----------------------

// Why a path inside the programs folder was not formed; the reports name the rule.
enum class PathRefusal {
  kNone,
  kUnsafeName,         // the shortcut name is not a plain file name
  kUnsafeRevision,     // nor is the revision
  kUnsafeFolder,       // the folder does not begin with a backslash or holds more than plain names
  kNoFolderComponent,  // the folder names nothing below the programs folder (removal only)
  kNoProgramsFolder,   // the shell knows no programs folder
  kFolderTooLong,      // programs folder + folder would have 248 characters or more
  kShortcutTooLong,    // the shortcut file path would have 260 characters or more
};
// The Start menu's programs folder: all users' for an administrator, else the user's own
// (`allUsers`, when not null, says which); empty when the shell knows none.
OwnedString ChosenProgramsFolder(bool* allUsers);
// programs folder + folder, or null and the reason: the same base for creating and removing.
OwnedString ProgramsSubpath(const wchar_t* folder, PathRefusal* refusal);
// The shortcut file path GetShortcutFilePath gives, or null and the reason.
OwnedString ShortcutPathOrRefusal(const wchar_t* folder, const wchar_t* name,
                                  const wchar_t* revision, PathRefusal* refusal);

// Decision reports (reports.cpp), one line each through ReportDecision -----------------------

enum class ShortcutAction { kCreate, kDelete };
// What became of a folder the removal looked at: kept for its files, or for subfolders or hidden
// items the removal does not look at; removed; not there; or not removed for another reason.
enum class FolderOutcome { kKept, kKeptForEntries, kRemoved, kAbsent, kFailed };
// Nothing done to the shortcut: another program keeps the release file busy.
void ReportBusyReleaseFile(ShortcutAction action, const wchar_t* name);
void ReportRefusedShortcut(ShortcutAction action, const wchar_t* name, const wchar_t* revision,
                           const wchar_t* folder, PathRefusal refusal);
// The shortcut written (created, or replaced when it `existed`) or not, with the error.
void ReportShortcutWrite(const wchar_t* path, bool existed, HRESULT result);
void ReportShortcutDeletion(const wchar_t* path, bool existed, bool deleted);
void ReportFolderRemoval(const wchar_t* path, FolderOutcome outcome);
// A folder (RemoveStartMenuFolder) or product folder (RemoveProgramsSubfolder) not removed.
void ReportRefusedFolder(const wchar_t* folder, PathRefusal refusal);
void ReportRefusedProductFolder(const wchar_t* name, PathRefusal refusal);

}  // namespace instutil_detail

#endif
