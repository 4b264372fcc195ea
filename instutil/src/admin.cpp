// The administrator check: an access check against a descriptor that grants only Administrators.
#include "internal.h"

using namespace instutil_detail;

namespace {

constexpr DWORD kTokenAccess = TOKEN_DUPLICATE | TOKEN_QUERY;
constexpr DWORD kReadBit = 0x1;
constexpr DWORD kBothBits = 0x3;

}  // namespace

int IsUserAdministrator() {
  // Declared in acquisition order, so they are released in the reverse one: list, descriptor,
  // identifier, duplicated token, token.
  HandleRef token;
  HandleRef impersonationToken;
  SidRef administrators;
  LocalRef descriptor;
  LocalRef acl;

  if (!OpenThreadToken(GetCurrentThread(), kTokenAccess, TRUE, token.out())) {
    if (GetLastError() != ERROR_NO_TOKEN) return 0;
    if (!OpenProcessToken(GetCurrentProcess(), kTokenAccess, token.out())) return 0;
  }
  if (!DuplicateToken(token.get(), SecurityImpersonation, impersonationToken.out())) return 0;

  SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
  if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                administrators.out())) {
    return 0;
  }

  *descriptor.out() = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
  if (descriptor.get() == nullptr) return 0;
  PSECURITY_DESCRIPTOR securityDescriptor = descriptor.get();
  if (!InitializeSecurityDescriptor(securityDescriptor, SECURITY_DESCRIPTOR_REVISION)) return 0;

  // One access-allowed entry: the list header, the entry, and the identifier overlaying SidStart.
  DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) +
                  GetLengthSid(administrators.get());
  *acl.out() = LocalAlloc(LPTR, aclSize);
  if (acl.get() == nullptr) return 0;
  PACL list = static_cast<PACL>(acl.get());
  if (!InitializeAcl(list, aclSize, ACL_REVISION)) return 0;
  if (!AddAccessAllowedAce(list, ACL_REVISION, kBothBits, administrators.get())) return 0;
  if (!SetSecurityDescriptorDacl(securityDescriptor, TRUE, list, FALSE)) return 0;
  SetSecurityDescriptorGroup(securityDescriptor, administrators.get(), FALSE);
  SetSecurityDescriptorOwner(securityDescriptor, administrators.get(), FALSE);
  if (!IsValidSecurityDescriptor(securityDescriptor)) return 0;

  GENERIC_MAPPING mapping = {kReadBit, 0x2, 0, kBothBits};
  PRIVILEGE_SET privileges = {};
  DWORD privilegesLength = sizeof(privileges);
  DWORD granted = 0;
  BOOL status = FALSE;
  if (!AccessCheck(securityDescriptor, impersonationToken.get(), kReadBit, &mapping, &privileges,
                   &privilegesLength, &granted, &status)) {
    return 0;
  }
  return status ? 1 : 0;
}
