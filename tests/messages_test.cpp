#include <instutil/instutil.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "support.h"

namespace {

struct ShownBox {
  HWND owner = reinterpret_cast<HWND>(1);
  std::wstring text, caption;
  UINT style = 0;
  int shown = 0;
};
ShownBox shown;

int WINAPI RecordingMessageBox(HWND owner, LPCWSTR text, LPCWSTR caption, UINT style) {
  shown.owner = owner;
  shown.text = text != nullptr ? text : L"<null>";
  shown.caption = caption != nullptr ? caption : L"<null>";
  shown.style = style;
  ++shown.shown;
  return IDOK;
}

int localFrees = 0;
decltype(&LocalFree) realLocalFree = nullptr;
HLOCAL WINAPI CountedLocalFree(HLOCAL memory) {
  ++localFrees;
  return realLocalFree(memory);
}

BOOL CALLBACK FindText(HWND child, LPARAM found) {
  wchar_t text[256];
  GetWindowTextW(child, text, 256);
  if (wcscmp(text, L"Please read this") == 0) *reinterpret_cast<bool*>(found) = true;
  return TRUE;
}

}  // namespace

TEST(ShowInformation, ShowsATopmostBoxThatOkCloses) {
  // Wine does not mark its message boxes topmost, so the style is checked where it is passed
  // (the next test).
  bool foundText = false;
  std::thread closer([&] {
    // The box window exists before its controls do: look until the text shows up.
    HWND box = nullptr;
    for (int i = 0; i < 500 && !foundText; ++i) {
      box = FindWindowW(nullptr, L"INFORMATION");
      if (box != nullptr) EnumChildWindows(box, &FindText, reinterpret_cast<LPARAM>(&foundText));
      if (!foundText) Sleep(10);
    }
    if (box == nullptr) return;
    PostMessageW(box, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(ShowInformation(L"Please read this"), IDOK);
  closer.join();
  EXPECT_TRUE(foundText);
}

TEST(ShowInformation, PassesTheInformationStyle) {
  support::ImportReplacement box("user32.dll", "MessageBoxW",
                                 reinterpret_cast<void*>(&RecordingMessageBox));
  shown = ShownBox();
  EXPECT_EQ(ShowInformation(L"text"), IDOK);
  EXPECT_EQ(shown.owner, nullptr);
  EXPECT_EQ(shown.caption, L"INFORMATION");
  EXPECT_EQ(shown.text, L"text");
  EXPECT_EQ(shown.style, 0x50040u);
}

TEST(ShowSystemErrorMessage, ShowsTheSystemTextOrAnEmptyBox) {
  support::ImportReplacement box("user32.dll", "MessageBoxW",
                                 reinterpret_cast<void*>(&RecordingMessageBox));
  support::ImportReplacement frees("kernel32.dll", "LocalFree",
                                   reinterpret_cast<void*>(&CountedLocalFree));
  frees.StoreOriginal(&realLocalFree);

  wchar_t expected[512] = L"";
  FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 ERROR_FILE_NOT_FOUND, 0x400, expected, 512, nullptr);
  ASSERT_NE(expected[0], L'\0');
  shown = ShownBox();
  localFrees = 0;
  ShowSystemErrorMessage(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(shown.text, expected);
  EXPECT_EQ(shown.caption, L"INFORMATION");
  EXPECT_EQ(localFrees, 1);

  shown = ShownBox();
  localFrees = 0;
  ShowSystemErrorMessage(0x2ABCDEF1);  // no system text
  EXPECT_EQ(shown.shown, 1);
  EXPECT_EQ(shown.text, L"");
  EXPECT_EQ(localFrees, 0);
}

TEST(LoadResourceText, DecodesTheStoredUtf8) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  const struct {
    int base, offset;
    int size;
    std::wstring text;
  } cases[] = {
      {100, 0, 4, L"ab"},
      {90, 11, 3, L"\u00E9"},      // stored as the two characters of its UTF-8 bytes
      {102, 0, 3, L"\uFFFD"},      // a lone 0xE9 byte is no UTF-8
      {104, 0, 4, L"\uFFFDx"},     // what follows an invalid byte stays
      {105, 0, 4, L"\uFFFD\u00E9"},  // also when it is a valid two-byte sequence
      // Bytes 0x80-0x9F are stored as code page 1252 has them (0x80 as U+20AC), not Latin-1.
      {106, 0, 3, L"\u2014"},
      {107, 0, 4, L"\u65E5\u672C"},  // Japanese, three bytes a character
      {100, 900, 2, L""},          // no such string
      {103, 0, 4161, std::wstring(4159, L'?')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(LoadResourceText(c.base, module, c.offset, nullptr, 0), c.size) << c.base + c.offset;
    std::wstring buffer(static_cast<size_t>(c.size), L'#');
    EXPECT_EQ(LoadResourceText(c.base, module, c.offset, &buffer[0], c.size), c.size);
    if (c.base + c.offset == 103) {
      std::wstring digits;
      for (int i = 0; i < 4159; ++i) digits += static_cast<wchar_t>(L'0' + i % 10);
      EXPECT_EQ(std::wstring(buffer.c_str()), digits);  // cut at 4159 stored characters
    } else {
      EXPECT_EQ(std::wstring(buffer.c_str()), c.text) << c.base + c.offset;
    }
  }
  wchar_t oneShort[2] = L"#";
  EXPECT_EQ(LoadResourceText(100, module, 0, oneShort, 2), 1);
  EXPECT_EQ(LoadResourceText(100, module, 0, oneShort, 0), 4);  // size 0 only counts
  EXPECT_EQ(oneShort[0], L'#');
}

namespace {

INT_PTR CALLBACK PlainDialog(HWND, UINT, WPARAM, LPARAM) { return FALSE; }

std::wstring TextOf(HWND window) {
  wchar_t text[64] = L"";
  GetWindowTextW(window, text, 64);
  return text;
}

}  // namespace

TEST(DialogText, SetsItemAndWindowTextsFromTheStringTable) {
  HINSTANCE module = GetModuleHandleW(nullptr);
  HWND dialog = CreateDialogParamW(module, L"TESTDIALOG", nullptr, &PlainDialog, 0);
  ASSERT_NE(dialog, nullptr) << GetLastError();
  HWND item = GetDlgItem(dialog, 200);

  SetDialogItemResourceText(100, module, dialog, 200, 1);
  EXPECT_EQ(TextOf(item), L"\u00E9");
  SetDialogItemResourceText(100, module, dialog, 999, 0);  // no such item: nothing changes
  EXPECT_EQ(TextOf(item), L"\u00E9");
  SetWindowResourceText(100, module, dialog, 0);
  EXPECT_EQ(TextOf(dialog), L"ab");

  EXPECT_NE(SetDialogItemText(L"plain", reinterpret_cast<HINSTANCE>(0x1234), dialog, 200), FALSE);
  EXPECT_EQ(TextOf(item), L"plain");
  EXPECT_NE(SetDialogItemText(L"again", nullptr, dialog, 200), FALSE);
  EXPECT_EQ(TextOf(item), L"again");
  EXPECT_EQ(SetDialogItemText(L"x", nullptr, dialog, 999), FALSE);
  DestroyWindow(dialog);
}
