// Faults that a real installation meets: a full disk, an earlier shortcut marked read-only, a
// release file that another program holds open, and several runs at once.
#include <instutil/instutil.h>

#include <shlobj.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support.h"

using support::Exists;
using support::Narrow;
using support::RunProgram;
using support::SpecialFolder;
using support::UniqueName;

namespace {

using support::Installation;
using support::kClientFolder;

const std::wstring kFirstFile = support::ClientShortcutFile(support::kClientShortcuts[0], L"18.1");
const std::wstring kSecondFile = support::ClientShortcutFile(support::kClientShortcuts[1], L"18.1");

// The files of the folder whose names end in the suffix.
std::vector<std::wstring> FilesEndingIn(const std::wstring& folder, const std::wstring& suffix) {
  std::vector<std::wstring> found;
  for (const std::wstring& path : support::ListTree(folder)) {
    if (path.size() >= suffix.size() && _wcsicmp(path.c_str() + path.size() - suffix.size(), suffix.c_str()) == 0) {
      found.push_back(path);
    }
  }
  return found;
}

// A small ext2 file system of the test's own (1 KiB blocks), loop-mounted over a folder and
// unmounted and deleted at the end: the only disk a test fills.
class SmallDisk {
 public:
  explicit SmallDisk(const std::wstring& mountPoint)
      : mountPoint_(mountPoint), image_(support::LinuxPathWord(scratch_ / L"disk.img")) {
    support::MakeDirectories(mountPoint);
    mounted_ = support::RunLinuxCommand(L"truncate -s 256K " + image_ + L" && mke2fs -q -F -b 1024 -m 0 " +
                                        image_ + L" && mount -o loop " + image_ + L" " +
                                        support::LinuxPathWord(mountPoint)) == 0;
  }
  ~SmallDisk() {
    Free();
    support::RunLinuxCommand(L"umount " + support::LinuxPathWord(mountPoint_) + L"; rm -f " + image_);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  // Fills the disk with files of its own until exactly `blocks` blocks are free: one large file,
  // cut back while too little is free (which may free its indirect blocks too), then files of
  // one block each.
  void LeaveFree(int blocks) const {
    const std::wstring at = support::LinuxPathWord(mountPoint_);
    const std::wstring free = L"$(stat -f -c %f " + at + L")";
    const std::wstring n = std::to_wstring(blocks);
    EXPECT_EQ(support::RunLinuxCommand(
                  L"dd if=/dev/zero of=" + at + L"/filler bs=1k 2>/dev/null; while [ " + free + L" -lt " + n +
                  L" ]; do truncate -s -1K " + at + L"/filler; done; i=0; while [ " + free + L" -gt " + n +
                  L" ]; do head -c 1024 /dev/zero >" + at + L"/filler$i; i=$((i+1)); done; [ " + free +
                  L" -eq " + n + L" ]"),
              0u)
        << "could not leave " << blocks << " blocks free";
  }
  void Free() const { support::RunLinuxCommand(L"rm -f " + support::LinuxPathWord(mountPoint_) + L"/filler*"); }

 private:
  std::wstring mountPoint_;
  // In the prefix's temporary folder, not in /tmp, which other clones' tests share with the
  // same process IDs.
  support::TempDir scratch_;
  std::wstring image_;
  bool mounted_ = false;
};

}  // namespace

// On a disk too full for a whole shortcut, no shortcut is cut short under its real name: a
// first run leaves nothing, not even the folder it made, and a run that replaces working
// shortcuts leaves them as they were. With room again, the round trip is whole.
TEST(FullDisk, NoCutShortcutAndTheEarlierOnesStayWhole) {
  // A long install root, so that each shortcut takes more than one block of the small disk.
  Installation installation(UniqueName(L"full disk"), "18.1", L"", std::wstring(150, L'r'));
  const std::wstring product = installation.product(CSIDL_COMMON_PROGRAMS);
  const std::wstring client = installation.client(CSIDL_COMMON_PROGRAMS);
  const std::wstring& add = installation.add;
  const std::wstring& remove = installation.remove;
  SmallDisk disk(product);
  ASSERT_TRUE(disk.mounted()) << "could not mount a small file system over " << Narrow(product)
                              << " (this test needs root and a loop device)";

  // Room for the folder and a part of the first shortcut.
  disk.LeaveFree(2);
  EXPECT_EQ(RunProgram(add), 0u);
  EXPECT_FALSE(Exists(client)) << "the folder made for no shortcut is left";
  EXPECT_TRUE(FilesEndingIn(product, L".lnk").empty());
  EXPECT_TRUE(FilesEndingIn(product, L".tmp").empty());

  disk.Free();
  EXPECT_EQ(RunProgram(add), 0u);
  support::ExpectClientShortcuts(installation.tree.root(), product, L"18.1");
  const std::string first = support::ReadBytes(client + L"\\" + kFirstFile);
  const std::string second = support::ReadBytes(client + L"\\" + kSecondFile);
  ASSERT_GT(first.size(), 1024u);
  ASSERT_GT(second.size(), 1024u);

  // Room for a part of each replacement only.
  disk.LeaveFree(1);
  EXPECT_EQ(RunProgram(add), 0u);
  EXPECT_TRUE(support::ReadBytes(client + L"\\" + kFirstFile) == first) << "first shortcut changed";
  EXPECT_TRUE(support::ReadBytes(client + L"\\" + kSecondFile) == second) << "second shortcut changed";
  EXPECT_TRUE(FilesEndingIn(product, L".tmp").empty());

  disk.Free();
  EXPECT_EQ(RunProgram(remove), 0u);
  EXPECT_FALSE(Exists(client));
}

// The programs replace and delete their own shortcut files even when they are marked
// read-only; another vendor's read-only hidden file in the same folder stays as it was. Wine
// refuses to delete a read-only file, as Windows does, but replaces one on a move (Linux's
// rename), which Windows refuses: CreateShortcut's own test shows that direction.
TEST(ReadOnlyShortcuts, OurOwnAreReplacedAndDeletedAnotherVendorsFileIsKept) {
  // Two installations of one product.
  const Installation earlier(UniqueName(L"read-only"));
  const Installation later(earlier.folderName);
  const std::wstring product = earlier.product(CSIDL_COMMON_PROGRAMS);
  const std::wstring ours[] = {earlier.shortcut(CSIDL_COMMON_PROGRAMS, kFirstFile),
                               earlier.shortcut(CSIDL_COMMON_PROGRAMS, kSecondFile)};
  const std::wstring other = earlier.shortcut(CSIDL_COMMON_PROGRAMS, L"Other vendor.lnk");
  const DWORD otherAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN;

  EXPECT_EQ(RunProgram(earlier.add), 0u);
  support::ExpectClientShortcuts(earlier.tree.root(), product, L"18.1");
  support::WriteBytes(other, "another vendor's shortcut");
  ASSERT_TRUE(SetFileAttributesW(other.c_str(), otherAttributes));
  for (const std::wstring& file : ours) ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));

  EXPECT_EQ(RunProgram(later.add), 0u);
  support::ExpectClientShortcuts(later.tree.root(), product, L"18.1");
  for (const std::wstring& file : ours) ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(RunProgram(later.remove), 0u);
  for (const std::wstring& file : ours) EXPECT_FALSE(Exists(file)) << Narrow(file);
  EXPECT_EQ(support::ReadBytes(other), "another vendor's shortcut");
  EXPECT_EQ(GetFileAttributesW(other.c_str()) & (otherAttributes | FILE_ATTRIBUTE_DIRECTORY), otherAttributes);
  SetFileAttributesW(other.c_str(), FILE_ATTRIBUTE_NORMAL);
}

namespace {

// Holds the file until Release, however long the programs take to start (through an emulator, on
// a loaded machine, seconds): a hold that ran out before a program read the file would prove nothing.
constexpr int kUntilReleased = 50000;

// Starts the helper holding the file in the given way for the given time at most, and returns
// once it holds it, or has held it and ended (a short hold, while this test looked away). Its
// start alone can take seconds through an emulator on a loaded machine: the wait is a minute.
std::unique_ptr<support::Started> Hold(const std::wstring& file, const wchar_t* how, int milliseconds) {
  auto holder = std::make_unique<support::Started>(L"\"" + support::HelperPath(L"proc_helper.exe") + L"\" hold \"" +
                                          file + L"\" " + how + L" " + std::to_wstring(milliseconds));
  auto ended = [&] { return WaitForSingleObject(holder->process(), 0) != WAIT_TIMEOUT; };
  const ULONGLONG until = GetTickCount64() + 60000;
  while (!Exists(file + L".held") && !ended() && GetTickCount64() < until) Sleep(25);
  DWORD exitCode = 1;
  const bool heldAndEnded = ended() && GetExitCodeProcess(holder->process(), &exitCode) && exitCode == 0;
  EXPECT_TRUE(Exists(file + L".held") || (heldAndEnded && milliseconds < kUntilReleased))
      << "the helper does not hold the file";
  return holder;
}

// Lets the file go and waits for the holder's end.
void Release(const std::wstring& file, support::Started& holder) {
  const std::wstring release = file + L".release";
  support::WriteBytes(release, "");
  EXPECT_EQ(holder.Wait(), 0u);
  // The holder may see the marker while it is still being written, and then fail to delete it: a
  // marker left behind would let the next holder go at once.
  DeleteFileW(release.c_str());
}

}  // namespace

// A release file that another program holds is waited for a short while. Held for longer, in a
// way that keeps it from being read, neither program changes anything: not the shortcuts of its
// own product, nor those that the folder without release information holds for another
// installation. A writer that lets others read keeps nobody out.
TEST(BusyReleaseFile, ShortHoldsAreWaitedForLongOnesChangeNothing) {
  support::FixedPathLock lock(support::kOutsideOwnFolders);  // the folder without release information
  const std::wstring programs = SpecialFolder(CSIDL_COMMON_PROGRAMS);
  const std::wstring bare = programs + L"\\" + kClientFolder;
  ASSERT_FALSE(Exists(bare)) << "a client folder is already there";
  const support::OwnedTree bareTree(bare);
  const std::wstring others[] = {bare + L"\\" + support::ClientShortcutFile(support::kClientShortcuts[0], L""),
                                 bare + L"\\" + support::ClientShortcutFile(support::kClientShortcuts[1], L"")};
  support::MakeDirectories(bare);
  for (const std::wstring& file : others) support::WriteBytes(file, "another installation's shortcut");

  const Installation installation(UniqueName(L"busy"));
  const std::wstring product = installation.product(CSIDL_COMMON_PROGRAMS);
  const std::wstring client = installation.client(CSIDL_COMMON_PROGRAMS);
  const std::wstring& add = installation.add;
  const std::wstring& remove = installation.remove;
  const std::wstring relinfo = installation.tree.relinfo();

  {
    auto holder = Hold(relinfo, L"exclusive", 500);
    EXPECT_EQ(RunProgram(add), 0u);
  }
  support::ExpectClientShortcuts(installation.tree.root(), product, L"18.1");

  // Wine does not make a locked range refuse reads, so only a holder without sharing shows the
  // long hold here; on Windows, a locked range keeps the programs out the same way.
  {
    auto holder = Hold(relinfo, L"exclusive", kUntilReleased);
    EXPECT_EQ(RunProgram(remove), 0u);
    EXPECT_TRUE(Exists(client + L"\\" + kFirstFile)) << "removed while the file was held";
    EXPECT_TRUE(Exists(client + L"\\" + kSecondFile));
    Release(relinfo, *holder);
  }
  {
    auto holder = Hold(relinfo, L"exclusive", kUntilReleased);
    support::DeleteTree(product);
    EXPECT_EQ(RunProgram(add), 0u);
    EXPECT_FALSE(Exists(product)) << "created while the file was held";
    Release(relinfo, *holder);
  }
  {
    auto holder = Hold(relinfo, L"writer", kUntilReleased);
    EXPECT_EQ(RunProgram(add), 0u);
    support::ExpectClientShortcuts(installation.tree.root(), product, L"18.1");
    EXPECT_EQ(RunProgram(remove), 0u);
    EXPECT_FALSE(Exists(product));
    Release(relinfo, *holder);
  }
  for (const std::wstring& file : others) {
    EXPECT_EQ(support::ReadBytes(file), "another installation's shortcut") << Narrow(file);
  }
}

// Runs at once never leave a cut or stray file: eight adds together, then adds and removes
// interleaved; a last add leaves both shortcuts whole, a last remove nothing.
TEST(Concurrency, AddsAndRemovesAtOnceLeaveWholeShortcuts) {
  const Installation installation(UniqueName(L"at once"));
  const std::wstring product = installation.product(CSIDL_COMMON_PROGRAMS);
  const std::wstring& add = installation.add;
  const std::wstring& remove = installation.remove;
  auto runAll = [](const std::vector<std::wstring>& programs) {
    std::vector<std::unique_ptr<support::Started>> running;
    for (const std::wstring& program : programs) {
      running.push_back(std::make_unique<support::Started>(L"\"" + program + L"\""));
    }
    for (auto& process : running) EXPECT_EQ(process->Wait(), 0u);
  };
  runAll(std::vector<std::wstring>(8, add));
  support::ExpectClientShortcuts(installation.tree.root(), product, L"18.1");
  runAll({add, remove, add, remove, add, remove, add, remove});
  EXPECT_EQ(RunProgram(add), 0u);
  support::ExpectClientShortcuts(installation.tree.root(), product, L"18.1");
  EXPECT_EQ(support::ListTree(product).size(), 3u) << "stray files beside the shortcuts";
  EXPECT_EQ(RunProgram(remove), 0u);
  EXPECT_FALSE(Exists(product));
}
