// Test support: standard-user tokens.
#include "support.h"

#include <gtest/gtest.h>

namespace support {

StandardUserToken::StandardUserToken() : token_(nullptr) {
  HANDLE processToken = nullptr;
  OpenProcessToken(GetCurrentProcess(), TOKEN_ALL_ACCESS, &processToken);
  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  PSID administrators = nullptr;
  AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS,
                           0, 0, 0, 0, 0, 0, &administrators);
  SID_AND_ATTRIBUTES denyOnly = {administrators, 0};
  if (!CreateRestrictedToken(processToken, 0, 1, &denyOnly, 0, nullptr, 0, nullptr, &token_)) {
    ADD_FAILURE() << "CreateRestrictedToken failed: " << GetLastError();
    token_ = nullptr;
  }
  FreeSid(administrators);
  CloseHandle(processToken);
}

StandardUserToken::~StandardUserToken() {
  if (token_ != nullptr) CloseHandle(token_);
}

StandardUserScope::StandardUserScope() {
  const StandardUserToken primary;
  HANDLE impersonation = nullptr;
  DuplicateToken(primary.get(), SecurityImpersonation, &impersonation);
  EXPECT_TRUE(SetThreadToken(nullptr, impersonation));
  CloseHandle(impersonation);
}

StandardUserScope::~StandardUserScope() { RevertToSelf(); }

}  // namespace support
