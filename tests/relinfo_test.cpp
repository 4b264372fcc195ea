#include <instutil/instutil.h>

#include <gtest/gtest.h>

#include <string>

#include "support.h"

using support::Field;
using support::InstallTree;

namespace {

struct Reading {
  std::string size, filled, value;
};

Reading Probe(const InstallTree& tree, const std::wstring& command) {
  std::wstring probe = tree.Install(L"relinfo_probe.exe");
  support::ProcessResult run = support::Run(L"\"" + probe + L"\" " + command);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  return {Field(run.output, "size"), Field(run.output, "filled"), Field(run.output, "value")};
}

std::string Utf16(const std::string& ascii) {
  std::string bytes = "\xFF\xFE";
  for (char c : ascii) bytes += std::string{c, '\0'};
  return bytes;
}

}  // namespace

TEST(ReleaseInformation, ScansForTheKeyAndTheNextTwoQuotes) {
  struct Case {
    const char* name;
    std::string contents;
    const char* size;
    const char* value;
  };
  const Case cases[] = {
      {"attribute", "<r startMenuFolderName=\"Orbex Tools 18\"/>", "15", "Orbex Tools 18"},
      {"longer name first", "<startMenuFolderNameOld v=\"Old\"/><startMenuFolderName v=\"New\"/>",
       "4", "Old"},
      {"quote on a later line", "startMenuFolderName\n  = \n\"Next Line\"", "10", "Next Line"},
      {"only one quote", "<r startMenuFolderName=\"unterminated/>", "1", ""},
      {"adjacent quotes", "<r startMenuFolderName=\"\"/>", "1", ""},
      {"no key", "<r startMenuShortcutAppendRevision=\"18.1\"/>", "1", ""},
      {"two-byte characters", "<r startMenuFolderName=\"\xC3\xA9\xC3\xA9\xC3\xA9\"/>", "7",
       "\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"UTF-16 file", Utf16("<r startMenuFolderName=\"F\"/>"), "1", ""},
      {"zero byte ends the scan", std::string("<r\0 startMenuFolderName=\"F\"/>", 29), "1", ""},
  };
  InstallTree tree;
  for (const Case& c : cases) {
    tree.WriteRelinfo(c.contents);
    Reading reading = Probe(tree, L"folder");
    EXPECT_EQ(reading.size, c.size) << c.name;
    EXPECT_EQ(reading.filled, c.size) << c.name;  // the readers return the size on both calls
    EXPECT_EQ(reading.value, c.value) << c.name;
  }
}

TEST(ReleaseInformation, RevisionReadersUseTheirOwnFiles) {
  InstallTree tree;
  tree.WriteRelinfo("<r startMenuFolderName=\"F\" startMenuShortcutAppendRevision=\"18.1\"/>");
  Reading shared = Probe(tree, L"revision");
  EXPECT_EQ(shared.value, "18.1");
  EXPECT_EQ(shared.size, "5");

  // Beside the program there is no relinfo.xml yet: the module reader creates it empty.
  Reading module = Probe(tree, L"module-revision");
  EXPECT_EQ(module.value, "");
  EXPECT_EQ(module.size, "1");
  EXPECT_TRUE(support::Exists(tree.programDir() + L"\\relinfo.xml"));

  support::WriteBytes(tree.programDir() + L"\\relinfo.xml",
                      "<r startMenuShortcutAppendRevision=\"beside\"/>");
  EXPECT_EQ(Probe(tree, L"module-revision").value, "beside");
  EXPECT_EQ(Probe(tree, L"revision").value, "18.1");
}

TEST(ReleaseInformation, MissingFileIsCreatedEmptyInAnExistingDirectory) {
  InstallTree tree;
  ASSERT_FALSE(support::Exists(tree.relinfo()));
  Reading reading = Probe(tree, L"folder");
  EXPECT_EQ(reading.size, "1");
  EXPECT_EQ(reading.value, "");
  EXPECT_TRUE(support::Exists(tree.relinfo()));
  EXPECT_EQ(support::ReadBytes(tree.relinfo()), "");
}

TEST(ReleaseInformation, SizedReadCopiesNothingWhenTheFileGrew) {
  InstallTree tree;
  tree.WriteRelinfo("<r startMenuFolderName=\"Short\"/>");
  std::wstring grown = tree.root() + L"\\grown.xml";
  support::WriteBytes(grown, "<r startMenuFolderName=\"A much longer folder name\"/>");
  std::wstring probe = tree.Install(L"relinfo_probe.exe");

  support::ProcessResult run = support::Run(L"\"" + probe + L"\" folder-sized \"" +
                                            tree.relinfo() + L"\" \"" + grown + L"\"");
  EXPECT_EQ(Field(run.output, "size"), "6");
  EXPECT_EQ(Field(run.output, "filled"), "26");  // tells the new size
  EXPECT_EQ(Field(run.output, "value"), "");     // and copies nothing
  EXPECT_EQ(Field(run.output, "guard"), "1");

  // Unchanged, the same two calls fill the buffer.
  support::ProcessResult steady =
      support::Run(L"\"" + probe + L"\" folder-sized \"" + tree.relinfo() + L"\"");
  EXPECT_EQ(Field(steady.output, "filled"), "26");
  EXPECT_EQ(Field(steady.output, "value"), "A much longer folder name");
}

TEST(ReleaseInformation, ReleaseNumberAndVersionFolderName) {
  wchar_t buffer[8] = L"???????";
  EXPECT_EQ(GetReleaseNumber(nullptr, 0), 4u);
  EXPECT_EQ(GetReleaseNumber(buffer, 3), 4u);
  EXPECT_EQ(buffer[0], L'?');
  EXPECT_EQ(GetReleaseNumber(buffer, 4), 0u);
  EXPECT_STREQ(buffer, L"182");

  EXPECT_EQ(GetVersionFolderName(nullptr, 0), 5u);
  EXPECT_EQ(GetVersionFolderName(buffer, 4), 5u);
  EXPECT_EQ(GetVersionFolderName(buffer, 5), 0u);
  EXPECT_STREQ(buffer, L"v182");
}

TEST(ReleaseInformation, MediaLabelIsTheFirstWordUpToAThousandCharacters) {
  support::TempDir media;
  std::wstring marker = media / L"182-1.dvd";
  const std::string longest(1024, 'L');
  struct Case {
    std::string contents;
    std::wstring label;
  };
  const Case cases[] = {
      {"\n\n   DISC1  second\n", L"DISC1"},
      {"ORBEX-INSTALL-MEDIA-2026", L"ORBEX-INSTALL-MEDIA-2026"},  // longer than nine characters
      {"\xE9t\xE9", L"\u00E9t\u00E9"},                            // one character a byte
      {"", L""},
      {longest + " x", std::wstring(longest.begin(), longest.end())},
      {longest + "L x", L""},  // longer: no label
  };
  for (const Case& c : cases) {
    support::WriteBytes(marker, c.contents);
    unsigned int size = ReadMediaLabel(media.path().c_str(), nullptr, 0);
    EXPECT_EQ(size, c.label.size() + 1) << c.contents.substr(0, 40);
    std::wstring label(size, L'?');
    EXPECT_EQ(ReadMediaLabel(media.path().c_str(), &label[0], size), 0u);
    EXPECT_STREQ(label.c_str(), c.label.c_str());
  }
  // A file without white space is not read whole.
  support::WriteBytes(marker, std::string(1 << 20, 'x'));
  {
    support::CountedReads reads;
    EXPECT_EQ(ReadMediaLabel(media.path().c_str(), nullptr, 0), 1u);
    // Past the 1024 characters a label may have, and no further than the one that tells.
    EXPECT_GT(reads.count(), 1024);
    EXPECT_LE(reads.count(), 1026);
  }
  DeleteFileW(marker.c_str());
  EXPECT_EQ(ReadMediaLabel((media.path() + L"\\").c_str(), nullptr, 0), 1u);
}
