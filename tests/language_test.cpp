/*
 * Exercises the language functions of instutil: mapping an index to a code, reading the value from
 * a settings file, writing the per-user file, and choosing a language from the files or the user's
 * locale. The fixture points APPDATA and the install root at temporary folders and replaces two
 * kernel32 functions with fakes that answer from the globals userLocale and localeInstalled. A
 * test sets those globals and writes the files first, then calls the library and compares the
 * returned index or size and the bytes on disk. Tables of cases carry most of the expectations.
 */
#include <instutil/instutil.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::Exists;
using support::TempDir;

namespace {

// The user's locale as the replaced platform functions report it.
LCID userLocale = 0x0409;
bool localeInstalled = true;

// A plain callback carries no state of its own, so the fakes read globals that the tests change
// between calls.
LCID WINAPI FakeUserDefaultLCID() { return userLocale; }
BOOL WINAPI FakeIsValidLocale(LCID, DWORD) { return localeInstalled; }

// A test's own locale, APPDATA folder and install root; restores APPDATA afterwards.
class LanguageFixture : public ::testing::Test {
 protected:
  LanguageFixture()
      : lcid_("kernel32.dll", "GetUserDefaultLCID", reinterpret_cast<void*>(&FakeUserDefaultLCID)),
        valid_("kernel32.dll", "IsValidLocale", reinterpret_cast<void*>(&FakeIsValidLocale)) {
    // The globals outlive a test, so each fixture starts again from installed US English rather
    // than from what the previous test set.
    userLocale = 0x0409;
    localeInstalled = true;
    wchar_t saved[MAX_PATH];
    savedLength_ = GetEnvironmentVariableW(L"APPDATA", saved, MAX_PATH);
    saved_ = saved;
    // Only the path is chosen here; the folder is not created, so a test can take its existence as
    // proof that something was written.
    appData_ = appDataDir_ / L"Roaming";
    SetEnvironmentVariableW(L"APPDATA", appData_.c_str());
    support::MakeDirectories(installRoot() + L"\\commonfiles\\Language");
  }
  ~LanguageFixture() override {
    // A null value deletes the variable, which is how a saved length of 0 is put back.
    SetEnvironmentVariableW(L"APPDATA", savedLength_ > 0 ? saved_.c_str() : nullptr);
  }
  // Built from appData_ rather than from the environment, so it names the same path after a test
  // clears APPDATA.
  std::wstring perUserFile() const { return appData_ + L"\\Orbex\\v182\\languagesettings.txt"; }
  std::wstring installationFile() const {
    return installRoot() + L"\\commonfiles\\Language\\languagesettings.txt";
  }
  const std::wstring& installRoot() const { return root_.path(); }
  void WritePerUser(const std::string& text) const {
    support::MakeDirectories(appData_ + L"\\Orbex\\v182");
    support::WriteBytes(perUserFile(), text);
  }

  TempDir appDataDir_, root_;
  std::wstring appData_;

 private:
  support::ImportReplacement lcid_, valid_;
  std::wstring saved_;
  DWORD savedLength_ = 0;
};

}  // namespace

// The result counts the terminating null: "en-us" needs 6, whatever size was passed. A size of 5
// is too small and empties the buffer, while a size of 1 leaves the "#" in place. An index outside
// 0 to 3 gives 0 and an empty buffer.
TEST(GetLanguageCode, SizesAndBuffers) {
  const struct {
    int index;
    unsigned int size;
    unsigned int result;
    const wchar_t* buffer;  // afterwards
  } cases[] = {
      {0, 5, 6, L""}, {0, 1, 6, L"#"}, {0, 6, 6, L"en-us"}, {1, 3, 3, L"de"},
      {3, 9, 3, L"ja"}, {4, 10, 0, L""}, {-1, 10, 0, L""},
  };
  for (const auto& c : cases) {
    wchar_t buffer[16] = L"#";
    EXPECT_EQ(GetLanguageCode(c.index, buffer, c.size), c.result) << c.index << "/" << c.size;
    EXPECT_STREQ(buffer, c.buffer) << c.index << "/" << c.size;
  }
  EXPECT_EQ(GetLanguageCode(1, nullptr, 0), 3u);
}

TEST(ReadKeyValueFile, TakesTheValueOfTheFirstWord) {
  TempDir temp;
  std::wstring file = temp / L"settings.txt";
  const std::wstring longest(44, L'x');
  // The key itself is not compared: "language=de" yields "de" as well. The value starts after the
  // first equals sign, so "lang=de=x" gives "de=x" and 5. "lang = de" gives 0 because its first
  // word, "lang", holds no equals sign, whereas "lang=" has an empty value and gives 1 for the
  // terminator.
  const struct {
    std::string contents;
    unsigned int result;
    const wchar_t* value;
  } cases[] = {
      {"lang=de\r\n", 3, L"de"},
      {"  \n\t lang=de other words\nlang=fr", 3, L"de"},
      {"language=de", 3, L"de"},
      {"lang=de=x", 5, L"de=x"},
      {"lang = de", 0, L""},
      {"lang=", 1, L""},
      {"", 0, L""},
      {"lang=" + std::string(44, 'x'), 45, longest.c_str()},  // 49 characters: still a value
      {"lang=" + std::string(45, 'x'), 0, L""},  // longer: no value
  };
  for (const auto& c : cases) {
    support::WriteBytes(file, c.contents);
    EXPECT_EQ(ReadKeyValueFile(file.c_str(), nullptr, 0), c.result) << c.contents;
    wchar_t storage[64] = L"#";
    wchar_t* buffer = storage;
    EXPECT_EQ(ReadKeyValueFile(file.c_str(), &buffer, 64), c.result) << c.contents;
    if (c.value != nullptr) {
      EXPECT_STREQ(storage, c.value) << c.contents;
    }
  }
  // A file without white space is not read whole.
  support::WriteBytes(file, "lang=" + std::string(1 << 20, 'x'));
  {
    support::CountedReads reads;
    EXPECT_EQ(ReadKeyValueFile(file.c_str(), nullptr, 0), 0u);
    // Past the 49 characters a word may have, and no further than the one that tells.
    EXPECT_GT(reads.count(), 49);
    EXPECT_LE(reads.count(), 51);
  }
  support::WriteBytes(file, "lang=en-us");
  wchar_t small[4] = L"###";
  wchar_t* buffer = small;
  EXPECT_EQ(ReadKeyValueFile(file.c_str(), &buffer, 4), 6u);  // too small: stays empty
  EXPECT_STREQ(small, L"");
  wchar_t missing[4] = L"###";
  buffer = missing;
  EXPECT_EQ(ReadKeyValueFile((temp / L"missing.txt").c_str(), &buffer, 4), 0u);
  EXPECT_STREQ(missing, L"");
}

TEST_F(LanguageFixture, WriteLanguageSettingWritesExactlyTheCode) {
  // Without permission to write, or with an index that has no code, not even the folders appear.
  WriteLanguageSetting(2, false);
  EXPECT_FALSE(Exists(appData_));
  WriteLanguageSetting(4, true);
  WriteLanguageSetting(-1, true);
  EXPECT_FALSE(Exists(appData_));

  WriteLanguageSetting(2, true);  // makes APPDATA, Orbex and v182 on the way
  EXPECT_EQ(support::ReadBytes(perUserFile()), "lang=fr");
  // The old contents are longer than the new ones, so this shows that the file is cut to the 7
  // bytes of "lang=fr" with no old tail left.
  WritePerUser("lang=something-much-longer\r\nsecond line\r\n");
  WriteLanguageSetting(2, true);
  EXPECT_EQ(support::ReadBytes(perUserFile()), "lang=fr");
  WriteLanguageSetting(0, true);
  EXPECT_EQ(support::ReadBytes(perUserFile()), "lang=en-us");
}

TEST_F(LanguageFixture, ResolveLanguageIndexFollowsTheFilesThenTheLocale) {
  const struct {
    const char* name;
    const char* perUser;       // null: no per-user file
    const char* installation;  // null: no installation file
    LCID locale;
    int index;
    const char* written;  // the per-user file afterwards (null: none)
  } cases[] = {
      {"neither file", nullptr, nullptr, 0x0407, 1, nullptr},
      {"neither file, fr-CA", nullptr, nullptr, 0x0C0C, 2, nullptr},
      {"neither file, it-IT", nullptr, nullptr, 0x0410, 0, nullptr},
      {"neither file, ja-JP", nullptr, nullptr, 0x0411, 3, nullptr},
      {"per-user known code", "lang=ja", "lang=fr", 0x0407, 3, "lang=ja"},
      {"installation known code", nullptr, "lang=ja", 0x0407, 3, nullptr},
      {"per-user upper case", "lang=DE", nullptr, 0x0407, 1, "lang=de"},
      {"empty per-user hides installation", "", "lang=fr", 0x0407, 1, "lang=de"},
      {"installation unknown code", nullptr, "lang=xx", 0x040C, 2, "lang=fr"},
      {"installation without value", nullptr, "nothing", 0x0411, 3, "lang=ja"},
  };
  for (const auto& c : cases) {
    // The second call of the previous case may have written a per-user file, which would otherwise
    // hide this case's installation file.
    support::DeleteTree(appData_);
    DeleteFileW(installationFile().c_str());
    if (c.perUser != nullptr) WritePerUser(c.perUser);
    if (c.installation != nullptr) support::WriteBytes(installationFile(), c.installation);
    userLocale = c.locale;

    // The call that may not write comes first, so the per-user file must still hold just what the
    // case put there. The second call may write: it stores the code when a file existed but gave
    // no known one, and creates nothing when there was no file at all.
    EXPECT_EQ(ResolveLanguageIndex(false, installRoot().c_str()), c.index) << c.name;
    EXPECT_EQ(support::ReadBytes(perUserFile()), c.perUser ? c.perUser : "") << c.name;
    EXPECT_EQ(ResolveLanguageIndex(true, installRoot().c_str()), c.index) << c.name;
    EXPECT_EQ(Exists(perUserFile()), c.written != nullptr) << c.name;
    if (c.written != nullptr) {
      EXPECT_EQ(support::ReadBytes(perUserFile()), c.written) << c.name;
    }
  }
}

// The low ten bits of a locale identifier are its primary language, so 0x0807 (7, German) gives 1
// and 0xE40C (0x0C, French) gives 2. 0x10407 has the German language but a non-default sort order,
// and counts as English.
TEST_F(LanguageFixture, LocalesOutsideTheTablesOrNotInstalledAreEnglish) {
  const struct {
    LCID locale;
    bool installed;
    int index;
  } cases[] = {
      {0x0409, true, 0}, {0x3009, true, 0}, {0x0807, true, 1}, {0xE40C, true, 2},
      {0x0411, true, 3}, {0x0410, true, 0}, {0x10407, true, 0}, {0x0407, false, 0},
  };
  for (const auto& c : cases) {
    userLocale = c.locale;
    localeInstalled = c.installed;
    EXPECT_EQ(ClassifyUserLocale(), c.index) << std::hex << c.locale;
  }
}

// Unlike ReadKeyValueFile, a successful copy returns 0; the needed size comes back only for a
// query or a buffer that is too small. With neither file present, the fixture's US English locale
// supplies "en-us", hence 6.
TEST_F(LanguageFixture, GetLanguageSettingSizeQueries) {
  wchar_t buffer[8] = L"#######";
  wchar_t* target = buffer;
  EXPECT_EQ(GetLanguageSetting(installRoot().c_str(), &target, 2), 6u);
  EXPECT_STREQ(buffer, L"");
  EXPECT_EQ(GetLanguageSetting(installRoot().c_str(), nullptr, 0), 6u);
  EXPECT_EQ(GetLanguageSetting(installRoot().c_str(), &target, 6), 0u);
  EXPECT_STREQ(buffer, L"en-us");

  WritePerUser("lang=");
  EXPECT_EQ(GetLanguageSetting(installRoot().c_str(), nullptr, 0), 1u);
  WritePerUser("");  // a file without a value: 0 for the query as well
  EXPECT_EQ(GetLanguageSetting(installRoot().c_str(), nullptr, 0), 0u);
  EXPECT_EQ(GetLanguageSetting(installRoot().c_str(), &target, 8), 0u);
  EXPECT_STREQ(buffer, L"");
}

TEST_F(LanguageFixture, WithoutAppDataNothingIsWrittenAndTheInstallationDecides) {
  SetEnvironmentVariableW(L"APPDATA", nullptr);
  support::WriteBytes(installationFile(), "lang=ja");
  // The locale is still US English here, so index 3 can only come from the installation file.
  EXPECT_EQ(ResolveLanguageIndex(true, installRoot().c_str()), 3);
  support::WriteBytes(installationFile(), "lang=??");
  userLocale = 0x0407;
  EXPECT_EQ(ResolveLanguageIndex(true, installRoot().c_str()), 1);
  WriteLanguageSetting(1, true);
  // These are places a path could land if the missing APPDATA were treated as an empty prefix: the
  // root of a drive or the current folder.
  EXPECT_FALSE(Exists(L"C:\\Orbex"));
  EXPECT_FALSE(Exists(L"\\Orbex"));
  EXPECT_FALSE(Exists(L"Orbex"));
}
