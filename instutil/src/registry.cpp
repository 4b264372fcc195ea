// Registry values of any type and length, in a chosen registry view.
#include "internal.h"

#include <cwchar>

using namespace instutil_detail;

LSTATUS instutil_detail::QueryValueBytes(HKEY key, const wchar_t* name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, type, nullptr, &size);
  // The value may grow between the size query and the read: then it is read again at its new size.
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    data->resize(size);
    status = RegQueryValueExW(key, name, nullptr, type, data->data(), &size);
    if (status == ERROR_SUCCESS) {
      data->resize(size);
      return status;
    }
  }
  return status;
}

std::wstring instutil_detail::StoredText(const std::vector<BYTE>& data) {
  const wchar_t* text = reinterpret_cast<const wchar_t*>(data.data());
  const size_t characters = data.size() / sizeof(wchar_t);
  return std::wstring(text, wcsnlen(text, characters));
}

namespace {

// The text of a string value, its variables expanded when asked (REG_EXPAND_SZ only), or of a
// number in decimal; false for a value of another type.
bool ValueText(DWORD type, const std::vector<BYTE>& data, bool expand, std::wstring* text) {
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    *text = StoredText(data);
    if (type != REG_EXPAND_SZ || !expand) return true;
    // The expansion's size, terminator included, may change between the two calls while the
    // process's environment changes: asked again until it fits.
    std::vector<wchar_t> expanded(text->size() + 1);
    for (;;) {
      const DWORD needed = ExpandEnvironmentStringsW(text->c_str(), expanded.data(), static_cast<DWORD>(expanded.size()));
      if (needed == 0) return true;  // left as stored
      if (needed <= expanded.size()) break;
      expanded.resize(needed);
    }
    *text = expanded.data();
    return true;
  }
  if (type == REG_DWORD && data.size() == sizeof(DWORD)) {
    DWORD number = 0;
    memcpy(&number, data.data(), sizeof(number));
    *text = std::to_wstring(number);
    return true;
  }
  if (type == REG_QWORD && data.size() == sizeof(ULONGLONG)) {
    ULONGLONG number = 0;
    memcpy(&number, data.data(), sizeof(number));
    *text = std::to_wstring(number);
    return true;
  }
  return false;
}

}  // namespace

HRESULT ReadRegistryValue(HKEY root, const wchar_t* subkey, const wchar_t* valueName, int view, bool expand,
                          wchar_t** text, DWORD* type) {
  if (text != nullptr) *text = nullptr;
  if (type != nullptr) *type = REG_NONE;
  REGSAM access = KEY_QUERY_VALUE;
  if (view == 32) {
    access |= KEY_WOW64_32KEY;
  } else if (view == 64) {
    access |= KEY_WOW64_64KEY;
  } else if (view != 0) {
    return E_INVALIDARG;
  }
  if (text == nullptr) return E_INVALIDARG;
  KeyRef key;
  LSTATUS status = RegOpenKeyExW(root, subkey != nullptr ? subkey : L"", 0, access, key.out());
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  DWORD storedType = REG_NONE;
  std::vector<BYTE> data;
  status = QueryValueBytes(key.get(), valueName, &storedType, &data);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  if (type != nullptr) *type = storedType;
  std::wstring value;
  if (!ValueText(storedType, data, expand, &value)) return HRESULT_FROM_WIN32(ERROR_UNSUPPORTED_TYPE);
  *text = new wchar_t[value.size() + 1];
  wmemcpy(*text, value.c_str(), value.size() + 1);
  return S_OK;
}
