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

namespace {

// Wine reports every directory's DACL from its Unix mode, so a changed access list of an existing
// directory cannot be seen through the platform here. What can be seen is whether the operation
// calls one of the functions that change an existing object's security.
int securityChanges = 0;
BOOL WINAPI CountedSetFileSecurity(LPCWSTR, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
  ++securityChanges;
  return TRUE;
}
BOOL WINAPI CountedSetKernelObjectSecurity(HANDLE, SECURITY_INFORMATION, PSECURITY_DESCRIPTOR) {
  ++securityChanges;
  return TRUE;
}
DWORD WINAPI CountedSetNamedSecurityInfo(LPWSTR, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID,
                                         PACL, PACL) {
  ++securityChanges;
  return ERROR_SUCCESS;
}
DWORD WINAPI CountedSetSecurityInfo(HANDLE, SE_OBJECT_TYPE, SECURITY_INFORMATION, PSID, PSID, PACL,
                                    PACL) {
  ++securityChanges;
  return ERROR_SUCCESS;
}

// Referenced here so that the test program imports them: the library shares its import slots.
void* const volatile kSecuritySetters[] = {
    reinterpret_cast<void*>(&SetFileSecurityW), reinterpret_cast<void*>(&SetKernelObjectSecurity),
    reinterpret_cast<void*>(&SetNamedSecurityInfoW), reinterpret_cast<void*>(&SetSecurityInfo)};

}  // namespace

TEST(CreateOpenAccessDirectory, LeavesExistingDirectoriesAndMissingParentsAlone) {
  ASSERT_NE(kSecuritySetters[0], nullptr);
  support::TempDir temp;
  std::wstring existing = temp / L"existing";
  CreateDirectoryW(existing.c_str(), nullptr);
  {
    support::ImportReplacement file("advapi32.dll", "SetFileSecurityW",
                                    reinterpret_cast<void*>(&CountedSetFileSecurity));
    support::ImportReplacement object("advapi32.dll", "SetKernelObjectSecurity",
                                      reinterpret_cast<void*>(&CountedSetKernelObjectSecurity));
    support::ImportReplacement named("advapi32.dll", "SetNamedSecurityInfoW",
                                     reinterpret_cast<void*>(&CountedSetNamedSecurityInfo));
    support::ImportReplacement handle("advapi32.dll", "SetSecurityInfo",
                                      reinterpret_cast<void*>(&CountedSetSecurityInfo));
    EXPECT_EQ(CreateOpenAccessDirectory(existing.c_str()), 0);
    EXPECT_EQ(CreateOpenAccessDirectory((temp / L"fresh").c_str()), 0);
  }
  EXPECT_EQ(securityChanges, 0);
  EXPECT_TRUE(support::Exists(temp / L"fresh"));

  EXPECT_EQ(CreateOpenAccessDirectory((temp / L"missing\\child").c_str()), 0);
  EXPECT_FALSE(support::Exists(temp / L"missing"));
}
