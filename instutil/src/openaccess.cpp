// Directories that Everyone may use and take over.
#include "internal.h"

#include <aclapi.h>

using namespace instutil_detail;

namespace {

constexpr DWORD kOpenAccess = GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | WRITE_DAC |
                              READ_CONTROL | DELETE | 0x1FFF;

}  // namespace

int CreateOpenAccessDirectory(const wchar_t* path) {
  // Released in reverse order of declaration: identifier, list, descriptor.
  LocalRef descriptor;
  LocalRef acl;
  SidRef everyone;

  SID_IDENTIFIER_AUTHORITY worldAuthority = SECURITY_WORLD_SID_AUTHORITY;
  if (!AllocateAndInitializeSid(&worldAuthority, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0,
                                everyone.out())) {
    return 0;
  }
  EXPLICIT_ACCESS_W access = {};
  access.grfAccessPermissions = kOpenAccess;
  access.grfAccessMode = SET_ACCESS;
  access.grfInheritance = CONTAINER_INHERIT_ACE;
  access.Trustee.pMultipleTrustee = nullptr;
  access.Trustee.MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  access.Trustee.ptstrName = static_cast<LPWSTR>(everyone.get());

  PACL list = nullptr;
  if (SetEntriesInAclW(1, &access, nullptr, &list) != ERROR_SUCCESS) return 0;
  *acl.out() = list;
  *descriptor.out() = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
  if (descriptor.get() == nullptr) return 0;
  if (!InitializeSecurityDescriptor(descriptor.get(), SECURITY_DESCRIPTOR_REVISION)) return 0;
  if (!SetSecurityDescriptorDacl(descriptor.get(), TRUE, list, FALSE)) return 0;

  SECURITY_ATTRIBUTES attributes = {sizeof(attributes), descriptor.get(), FALSE};
  CreateDirectoryW(path, &attributes);
  return 0;
}
