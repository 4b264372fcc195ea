// Test support: standard-user tokens.
#include "support.h"


#include <gtest/gtest.h>

namespace support {

HANDLE CreateStandardUserToken() {
  HANDLE processToken = nullptr;
  HANDLE restricted = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &processToken);
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                           0, 0, 0, 0, 0, 0, &administrators);
  SID_AND_ATTRIBUTES denyOnly = {administrators, 0};
  if (!CreateRestrictedToken(processToken, 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &restricted)) {
    ADD_FAILURE() << "CreateRestrictedToken failed: " << GetLastError();
  }
  FreeSid(administrators);
  CloseHandle(processToken);
  return restricted;
}

StandardUserScope::StandardUserScope() {
  HANDLE primary = CreateStandardUserToken();
  HANDLE impersonation = nullptr;
  DuplicateToken(primary, SecurityImpersonation, &impersonation);
  EXPECT_TRUE(SetThreadToken(nullptr, impersonation));
  CloseHandle(impersonation);
  CloseHandle(primary);
}

StandardUserScope::~StandardUserScope() { RevertToSelf(); }

}  // namespace support
