// Language selection and the per-user language settings file.
#include "internal.h"

#include <cstdio>
#include <cwchar>

using namespace instutil_detail;

namespace {

const wchar_t* const kLanguageCodes[] = {L"en-us", L"de", L"fr", L"ja"};
constexpr int kLanguageCount = 4;
// The language settings files are read as one word of at most this many characters.
constexpr size_t kMaximumWord = 49;

const LCID kEnglishLocales[] = {0x0409, 0x0809, 0x0C09, 0x2809, 0x1009, 0x2409,
                                0x3C09, 0x4009, 0x3809, 0x1809, 0x2009, 0x4409,
                                0x1409, 0x3409, 0x4809, 0x1C09, 0x2C09, 0x3009};
const LCID kGermanLocales[] = {0x0407, 0x0C07, 0x1407, 0x1007, 0x0807};
const LCID kFrenchLocales[] = {0x040C, 0x080C, 0x2C0C, 0x0C0C, 0x240C, 0x300C, 0x3C0C, 0x140C,
                               0x340C, 0x180C, 0x380C, 0xE40C, 0x200C, 0x280C, 0x100C, 0x1C0C};
const LCID kJapaneseLocales[] = {0x0411};

template <size_t N>
bool Contains(const LCID (&table)[N], LCID locale) {
  for (LCID entry : table) {
    if (entry == locale) return true;
  }
  return false;
}

// Reads the file's value the caller's way: result 0 after copying, else the size needed.
unsigned int CopyValueOfFile(const wchar_t* path, wchar_t** buffer, unsigned int size) {
  unsigned int needed = ReadKeyValueFile(path, nullptr, 0);
  OwnedString value(new wchar_t[needed > 0 ? needed : 1]);
  value[0] = L'\0';
  wchar_t* target = value.get();
  ReadKeyValueFile(path, &target, needed);
  if (buffer == nullptr || size == 0 || size < needed) return needed;
  wcscpy(*buffer, value.get());
  return 0;
}

}  // namespace

namespace instutil_detail {

OwnedString PerUserLanguageFile(OwnedString* appData) {
  OwnedString variable = QueryString([](wchar_t* buffer, unsigned int size) -> unsigned int {
    DWORD length = GetEnvironmentVariableW(L"APPDATA", buffer, size);
    return length < size ? 0 : length;
  });
  if (variable[0] == L'\0') return nullptr;
  OwnedString version = QueryString(GetVersionFolderName);
  OwnedString file = Concat({variable.get(), L"\\Orbex\\", version.get(), L"\\", L"languagesettings.txt"});
  if (appData != nullptr) *appData = std::move(variable);
  return file;
}

}  // namespace instutil_detail

int ClassifyUserLocale() {
  LCID locale = GetUserDefaultLCID();
  if (!IsValidLocale(locale, LCID_INSTALLED)) return 0;
  if (Contains(kEnglishLocales, locale)) return 0;
  if (Contains(kGermanLocales, locale)) return 1;
  if (Contains(kFrenchLocales, locale)) return 2;
  if (Contains(kJapaneseLocales, locale)) return 3;
  return 0;
}

unsigned int GetLanguageCode(int index, wchar_t* buffer, unsigned int size) {
  if (buffer != nullptr && size >= 2) buffer[0] = L'\0';
  if (index < 0 || index >= kLanguageCount) return 0;
  const wchar_t* code = kLanguageCodes[index];
  unsigned int needed = static_cast<unsigned int>(wcslen(code) + 1);
  if (buffer != nullptr && size >= needed) wcscpy(buffer, code);
  return needed;
}

unsigned int ReadKeyValueFile(const wchar_t* path, wchar_t** buffer, unsigned int size) {
  if (buffer != nullptr) (*buffer)[0] = L'\0';
  std::wstring word = ReadFirstWord(path, kMaximumWord);
  // A longer first word is not a setting this library wrote: it counts as no value.
  if (word.empty() || word.size() > kMaximumWord) return 0;
  size_t separator = word.find(L'=');
  if (separator == std::wstring::npos) return 0;
  std::wstring value = word.substr(separator + 1);
  unsigned int needed = static_cast<unsigned int>(value.size() + 1);
  if (buffer != nullptr && size >= needed) wcscpy(*buffer, value.c_str());
  return needed;
}

void WriteLanguageSetting(int index, bool write) {
  OwnedString code = QueryString([index](wchar_t* buffer, unsigned int size) -> unsigned int {
    unsigned int needed = GetLanguageCode(index, buffer, size);
    return needed <= size ? 0 : needed;
  });
  if (!write || code[0] == L'\0') return;  // an index outside 0 to 3 has no code to write
  OwnedString appData;
  OwnedString file = PerUserLanguageFile(&appData);
  if (file == nullptr) return;
  OwnedString version = QueryString(GetVersionFolderName);
  OwnedString orbex = Concat({appData.get(), L"\\Orbex"});
  OwnedString versionFolder = Concat({orbex.get(), L"\\", version.get()});
  EnsureDirectory(appData.get());
  EnsureDirectory(orbex.get());
  EnsureDirectory(versionFolder.get());

  StreamRef settings(_wfopen(file.get(), L"w"));
  if (settings.get() == nullptr) return;
  // One byte a character: the codes and "lang=" are ASCII.
  fputs("lang=", settings.get());
  for (const wchar_t* at = code.get(); *at != L'\0'; ++at) fputc(static_cast<char>(*at), settings.get());
}

int LanguageIndexFromCode(const wchar_t* code, bool write) {
  for (int index = 0; index < kLanguageCount; ++index) {
    if (wcscmp(code, kLanguageCodes[index]) == 0) return index;
  }
  int index = ClassifyUserLocale();
  WriteLanguageSetting(index, write);
  return index;
}

unsigned int GetLanguageSetting(const wchar_t* installRoot, wchar_t** buffer, unsigned int size) {
  if (buffer != nullptr && size >= 2) (*buffer)[0] = L'\0';
  OwnedString perUser = PerUserLanguageFile(nullptr);
  if (perUser != nullptr && PathExists(perUser.get())) {
    return CopyValueOfFile(perUser.get(), buffer, size);
  }
  OwnedString installation = Concat({installRoot, L"\\commonfiles\\Language", L"\\languagesettings.txt"});
  if (PathExists(installation.get())) return CopyValueOfFile(installation.get(), buffer, size);

  const wchar_t* code = kLanguageCodes[ClassifyUserLocale()];
  unsigned int needed = static_cast<unsigned int>(wcslen(code) + 1);
  if (buffer == nullptr || size < needed) return needed;
  wcscpy(*buffer, code);
  return 0;
}

int ResolveLanguageIndex(bool write, const wchar_t* installRoot) {
  unsigned int needed = GetLanguageSetting(installRoot, nullptr, 0);
  unsigned int size = needed > 0 ? needed : 1;
  OwnedString code(new wchar_t[size]);
  code[0] = L'\0';
  wchar_t* target = code.get();
  GetLanguageSetting(installRoot, &target, size);
  return LanguageIndexFromCode(code.get(), write);
}
