#include <instutil/instutil.h>

#include <aclapi.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support.h"

namespace {

struct Entry {
  BYTE type, flags;
  DWORD mask;
  std::wstring sid;
};

std::vector<Entry> Entries(PACL dacl) {
  std::vector<Entry> entries;
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    GetAce(dacl, i, reinterpret_cast<void**>(&ace));
    wchar_t* sid = nullptr;
    ConvertSidToStringSidW(&ace->SidStart, &sid);
    entries.push_back({ace->Header.AceType, ace->Header.AceFlags, ace->Mask, sid ? sid : L""});
    LocalFree(sid);
  }
  return entries;
}

// The entries of the path's DACL, as the platform reports them.
std::vector<Entry> Dacl(const std::wstring& path) {
  std::vector<Entry> entries;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    ADD_FAILURE() << "no DACL for " << support::Narrow(path);
    return entries;
  }
  entries = Entries(dacl);
  LocalFree(descriptor);
  return entries;
}

}  // namespace

namespace {

// Wine reports a file's DACL from its Unix mode rather than the descriptor it was created with,
// so the descriptor is read where the library hands it to the platform.
std::vector<Entry> passedEntries;
BOOL passedInherit = TRUE;
decltype(&CreateDirectoryW) realCreateDirectory = nullptr;

BOOL WINAPI RecordingCreateDirectory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
  passedEntries.clear();
  if (attributes != nullptr) {
    passedInherit = attributes->bInheritHandle;
    EXPECT_EQ(attributes->nLength, sizeof(SECURITY_ATTRIBUTES));
    BOOL present = FALSE, defaulted = TRUE;
    PACL dacl = nullptr;
    GetSecurityDescriptorDacl(attributes->lpSecurityDescriptor, &present, &dacl, &defaulted);
    EXPECT_TRUE(present);
    EXPECT_FALSE(defaulted);
    passedEntries = Entries(dacl);
  }
  return realCreateDirectory(path, attributes);
}

}  // namespace

TEST(CreateOpenAccessDirectory, CreatesTheDirectoryWithExactlyTheEveryoneEntry) {
  support::TempDir temp;
  std::wstring open = temp / L"open";
  {
    support::ImportReplacement recording("kernel32.dll", "CreateDirectoryW",
                                         reinterpret_cast<void*>(&RecordingCreateDirectory));
    recording.StoreOriginal(&realCreateDirectory);
    EXPECT_EQ(CreateOpenAccessDirectory(open.c_str()), 0);
  }
  EXPECT_TRUE(support::Exists(open));
  ASSERT_EQ(passedEntries.size(), 1u);
  EXPECT_EQ(passedEntries[0].type, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(passedEntries[0].mask, 0xE0071FFFu);
  EXPECT_EQ(passedEntries[0].flags, CONTAINER_INHERIT_ACE);
  EXPECT_EQ(passedEntries[0].sid, L"S-1-1-0");
  EXPECT_FALSE(passedInherit);
}

TEST(CreateOpenAccessDirectory, LeavesExistingDirectoriesAndMissingParentsAlone) {
  support::TempDir temp;
  std::wstring existing = temp / L"existing";
  CreateDirectoryW(existing.c_str(), nullptr);
  std::vector<Entry> before = Dacl(existing);
  EXPECT_EQ(CreateOpenAccessDirectory(existing.c_str()), 0);
  std::vector<Entry> after = Dacl(existing);
  ASSERT_EQ(after.size(), before.size());
  for (size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].sid, before[i].sid);
    EXPECT_EQ(after[i].mask, before[i].mask);
  }

  EXPECT_EQ(CreateOpenAccessDirectory((temp / L"missing\\child").c_str()), 0);
  EXPECT_FALSE(support::Exists(temp / L"missing"));
}
