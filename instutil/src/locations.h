// Where the library keeps what it changes for its callers: the persistent environment's keys and
// the user's language settings file. Private to the library and its plug-ins: a plug-in that
// captures what an operation is about to change, and puts it back, must look exactly where the
// library writes.
#ifndef INSTUTIL_LOCATIONS_H
#define INSTUTIL_LOCATIONS_H

#include "holders.h"

namespace instutil_detail {

// The persistent environment: the user's under HKEY_CURRENT_USER (scope 0), the machine's under
// HKEY_LOCAL_MACHINE (scope 1).
constexpr wchar_t kUserEnvironment[] = L"Environment";
constexpr wchar_t kMachineEnvironment[] = L"System\\CurrentControlSet\\Control\\Session Manager\\Environment";
inline HKEY EnvironmentRoot(int scope) { return scope == 0 ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }
inline const wchar_t* EnvironmentKey(int scope) { return scope == 0 ? kUserEnvironment : kMachineEnvironment; }
// Tells the running programs that the persistent environment changed; windows that do not answer
// within 50 ms are passed over (environment.cpp).
void BroadcastEnvironmentChange();

// The user's language settings file, APPDATA + "\Orbex\" + version folder +
// "\languagesettings.txt", as WriteLanguageSetting writes it and GetLanguageSetting reads it,
// whatever APPDATA's length; null when APPDATA is not set (a path without it would point at the
// current drive's root). `appData`, when not null, receives APPDATA (language.cpp).
OwnedString PerUserLanguageFile(OwnedString* appData);

}  // namespace instutil_detail

#endif
