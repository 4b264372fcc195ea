#include <instutil/instutil.h>

#include <gtest/gtest.h>

#include "support.h"

TEST(IsUserAdministrator, FollowsTheThreadToken) {
  EXPECT_EQ(IsUserAdministrator(), 1);  // Wine's process token holds Administrators
  {
    support::StandardUserScope standardUser;
    EXPECT_EQ(IsUserAdministrator(), 0);
  }
  EXPECT_EQ(IsUserAdministrator(), 1);
}

namespace {

int processTokenOpens = 0;
decltype(&OpenProcessToken) realOpenProcessToken = nullptr;

BOOL WINAPI OpenThreadTokenDenied(HANDLE, DWORD, BOOL, PHANDLE) {
  SetLastError(ERROR_ACCESS_DENIED);
  return FALSE;
}

BOOL WINAPI OpenProcessTokenCounted(HANDLE process, DWORD access, PHANDLE token) {
  ++processTokenOpens;
  return realOpenProcessToken(process, access, token);
}

}  // namespace

TEST(IsUserAdministrator, ThreadTokenErrorOtherThanNoTokenGivesZero) {
  processTokenOpens = 0;
  support::ImportReplacement thread("advapi32.dll", "OpenThreadToken",
                                    reinterpret_cast<void*>(&OpenThreadTokenDenied));
  support::ImportReplacement process("advapi32.dll", "OpenProcessToken",
                                     reinterpret_cast<void*>(&OpenProcessTokenCounted));
  process.StoreOriginal(&realOpenProcessToken);
  EXPECT_EQ(IsUserAdministrator(), 0);
  EXPECT_EQ(processTokenOpens, 0);
}
