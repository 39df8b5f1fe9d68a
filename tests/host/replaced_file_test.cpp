// The one way a file is replaced whole (host/replaced_file.h), which the checking module's
// report, the capture modules, plant-logger generate's capture and verify's reports share: the
// cases its users meet beyond those the report's own test pins (tests/check/report_test.cpp).
#include "host/replaced_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/result_checks.h"

namespace velquor {
namespace {

using testing::failureText;
using testing::succeeded;

class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/velquor-replaced-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  std::string at(const std::string& name) const { return path + "/" + name; }
  // Every entry, hidden ones (a temporary) too.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    DIR* const folder = ::opendir(path.c_str());
    while (const dirent* entry = ::readdir(folder)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") found.push_back(name);
    }
    ::closedir(folder);
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string path;
};

std::string contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(FileReplacementTest, TheTemporaryStaysUntilPlacedAndTheDescriptorWritesOnAfter) {
  const Folder folder;
  const std::string file = folder.at("capture");
  writeFile(file, "before");
  FileReplacement replacement;
  ASSERT_TRUE(succeeded(replacement.open(file)));
  EXPECT_FALSE(replacement.writesDirectly());
  ASSERT_TRUE(succeeded(replacement.write("head", 4)));
  EXPECT_EQ(contents(file), "before");
  EXPECT_EQ(folder.names().size(), 2u);
  ASSERT_TRUE(succeeded(replacement.place()));
  EXPECT_EQ(contents(file), "head");
  ASSERT_TRUE(succeeded(replacement.write(" tail", 5)));
  ASSERT_TRUE(succeeded(replacement.close()));
  EXPECT_EQ(contents(file), "head tail");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"capture"});

  // Discarded before place(): the file stays as it was, and no temporary is left.
  ASSERT_TRUE(succeeded(replacement.open(file)));
  ASSERT_TRUE(succeeded(replacement.write("lost", 4)));
  replacement.discard();
  EXPECT_EQ(contents(file), "head tail");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"capture"});
}

TEST(FileReplacementTest, LinksAreFollowedThroughFoldersAndALoopEnds) {
  const Folder folder;
  ASSERT_EQ(::mkdir(folder.at("sub").c_str(), 0700), 0);
  // first -> sub/second -> ../third (relative to sub) -> a file not made yet.
  ASSERT_EQ(::symlink("sub/second", folder.at("first").c_str()), 0);
  ASSERT_EQ(::symlink("../third", folder.at("sub/second").c_str()), 0);
  EXPECT_EQ(followLinks(folder.at("first")), folder.at("sub/../third"));
  ASSERT_TRUE(succeeded(writeFileWhole(folder.at("first"), "through two links")));
  EXPECT_EQ(contents(folder.at("third")), "through two links");
  struct stat status {};
  ASSERT_EQ(::lstat(folder.at("first").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  // A target of thousands of bytes is read whole, as lstat sizes it.
  const std::string deep = std::string(3000, 'd') + "/" + std::string(1000, 'e');
  ASSERT_EQ(::symlink(deep.c_str(), folder.at("long").c_str()), 0);
  EXPECT_EQ(followLinks(folder.at("long")), folder.path + "/" + deep);
  // A loop: followed as far as the system would, then given back; opening it fails.
  ASSERT_EQ(::symlink("loop-b", folder.at("loop-a").c_str()), 0);
  ASSERT_EQ(::symlink("loop-a", folder.at("loop-b").c_str()), 0);
  const std::string ended = followLinks(folder.at("loop-a"));
  EXPECT_TRUE(ended == folder.at("loop-a") || ended == folder.at("loop-b")) << ended;
}

TEST(FileReplacementTest, AFifoIsWaitedForOnlyWhenTheCallerSaysHow) {
  const Folder folder;
  const std::string fifo = folder.at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // The check before long work opens nothing: a FIFO's reader would see its end.
  EXPECT_TRUE(succeeded(FileReplacement::check(fifo)));

  // The wait ends it: refused, as without a wait.
  int waits = 0;
  FileReplacement refused;
  const Status opened = refused.open(fifo, [&waits] { return ++waits < 3; });
  EXPECT_EQ(waits, 3);
  EXPECT_EQ(failureText(opened), "No such device or address");

  // A reader comes during the wait: the text reaches it whole.
  int reader = -1;
  const auto readerComes = [&] {
    reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    return reader >= 0;
  };
  ASSERT_TRUE(succeeded(writeFileWhole(fifo, "at last\n", readerComes)));
  char got[16] = {};
  EXPECT_EQ(::read(reader, got, sizeof got), 8);
  EXPECT_EQ(std::string(got), "at last\n");
  ::close(reader);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"pipe"});
}

TEST(FileReplacementTest, DevicesAreWrittenDirectlyAndTheirFailuresNamed) {
  FileReplacement device;
  ASSERT_TRUE(succeeded(device.open("/dev/null")));
  EXPECT_TRUE(device.writesDirectly());
  EXPECT_TRUE(succeeded(device.write("x", 1)));
  EXPECT_TRUE(succeeded(device.close()));
  EXPECT_EQ(failureText(writeFileWhole("/dev/full", "x")), "No space left on device");
}

TEST(FileReplacementTest, CheckLeavesNoTraceAndFindsWhatOpenWouldRefuse) {
  const Folder folder;
  writeFile(folder.at("old"), "kept");
  EXPECT_TRUE(succeeded(FileReplacement::check(folder.at("old"))));
  EXPECT_TRUE(succeeded(FileReplacement::check(folder.at("new"))));
  EXPECT_EQ(folder.names(), std::vector<std::string>{"old"});
  EXPECT_EQ(contents(folder.at("old")), "kept");
  EXPECT_EQ(failureText(FileReplacement::check(folder.path)), "Is a directory");
  EXPECT_EQ(failureText(FileReplacement::check(folder.at("missing/new"))),
            "cannot create a temporary file in '" + folder.at("missing") +
                "': No such file or directory");
  // A file the user may not write is not replaced, though the folder would allow the rename.
  if (::geteuid() != 0) {
    ::chmod(folder.at("old").c_str(), 0444);
    EXPECT_EQ(failureText(FileReplacement::check(folder.at("old"))), "Permission denied");
    EXPECT_FALSE(writeFileWhole(folder.at("old"), "lost").ok());
    EXPECT_EQ(contents(folder.at("old")), "kept");
  }
  EXPECT_EQ(folder.names(), std::vector<std::string>{"old"});
}

// Past the file-size limit, with SIGXFSZ ignored as plant-logger ignores it, the write fails as a
// full disk fails it, and what was there stays.
TEST(FileReplacementTest, AFileSizeLimitFailsTheWriteAndLeavesTheFileAsItWas) {
  const Folder folder;
  writeFile(folder.at("capture"), "before");
  struct sigaction previous {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGXFSZ, &ignore, &previous);
  rlimit saved{};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  const Status written = writeFileWhole(folder.at("capture"), std::string(10000, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(failureText(written), "File too large");
  EXPECT_EQ(contents(folder.at("capture")), "before");
  EXPECT_EQ(folder.names(), std::vector<std::string>{"capture"});
}

extern "C" void onInterrupt(int /*signal*/) {}

// SIGUSR1 with a handler that asks for no restart, as long as it lives, so that a signal sent
// to a thread interrupts its write(2).
class InterruptingSignal {
 public:
  InterruptingSignal() {
    struct sigaction action {};
    action.sa_handler = &onInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, &previous);
  }
  ~InterruptingSignal() { ::sigaction(SIGUSR1, &previous, nullptr); }
  InterruptingSignal(const InterruptingSignal&) = delete;
  InterruptingSignal& operator=(const InterruptingSignal&) = delete;

 private:
  struct sigaction previous {};
};

// A signal whose handler asks for no restart interrupts the write to a full FIFO again and
// again (as Ctrl-C does in plant-logger generate); each write goes on where it stopped, and the
// reader gets every byte once, in order.
TEST(FileReplacementTest, ASignalInTheMiddleOfAWriteLosesNothing) {
  const Folder folder;
  const std::string fifo = folder.at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const InterruptingSignal interrupting;

  std::string text(1 << 20, '\0');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::atomic<bool> done{false};
  Status written = fail("not written");
  std::thread writer([&] {
    written = writeFileWhole(fifo, text);
    done.store(true);
  });
  const pthread_t writerThread = writer.native_handle();
  std::string got;
  char chunk[4096];
  ::fcntl(reader, F_SETFL, ::fcntl(reader, F_GETFL) & ~O_NONBLOCK);
  int signals = 0;
  while (got.size() < text.size()) {
    // The pipe is full most of the time, the writer waiting in write(2) when the signal comes.
    if (!done.load()) {
      ::pthread_kill(writerThread, SIGUSR1);
      ++signals;
    }
    const ssize_t n = ::read(reader, chunk, sizeof chunk);
    if (n > 0) {
      got.append(chunk, static_cast<std::size_t>(n));
    } else if (n == 0 && !done.load()) {
      // No writer yet (the end of a FIFO is its last writer gone): the writer is still opening.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      break;
    }
  }
  writer.join();
  ::close(reader);
  EXPECT_TRUE(succeeded(written));
  EXPECT_GT(signals, 0);
  EXPECT_TRUE(got == text) << got.size() << " bytes of " << text.size();
}

// With goesOn, a signal ends a write that a FIFO's reader holds without reading: the write returns
// its failure instead of waiting for the reader, whether the signal came before any byte of the
// attempt (EINTR) or after some (a short write).
TEST(FileReplacementTest, ASignalEndsAWriteWhenGoesOnSaysSo) {
  const Folder folder;
  const std::string fifo = folder.at("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const InterruptingSignal interrupting;
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);

  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  int asked = 0;
  Status written;
  std::thread writer([&] {
    FileReplacement file;
    if (Status opened = file.open(fifo); !opened.ok()) {
      written = opened;
    } else {
      const std::string text(1 << 20, 'x');  // far more than the pipe holds
      written = file.write(text.data(), text.size(), [&] {
        ++asked;
        return !stop.load();
      });
    }
    done.store(true);
  });
  const pthread_t writerThread = writer.native_handle();
  stop.store(true);
  // Again and again, until the writer has returned: the first may come before its write(2).
  while (!done.load()) {
    ::pthread_kill(writerThread, SIGUSR1);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writer.join();
  ::close(reader);
  EXPECT_EQ(failureText(written), "Interrupted system call");
  EXPECT_GE(asked, 1);
  EXPECT_EQ(folder.names(), std::vector<std::string>{"pipe"});
}

}  // namespace
}  // namespace velquor
