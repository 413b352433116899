// Files written whole: an end of the run at any moment of the writing
// leaves the old file or the new one, and no temporary file beside it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "input/atomic_file.h"
#include "tests/support/temp_dir.h"

namespace ofdm {
namespace {

namespace fs = std::filesystem;

// A child writes a few megabytes again and again, nearly all of its time
// with the temporary file on disk; it is ended by each ending signal at a
// few moments. Whenever it arrives, the directory holds at most the target:
// in a child of one thread, and in one whose signals go to the watcher while
// other threads compute (a signal may then reach any thread).
TEST(AtomicFile, AnEndingSignalAtAnyMomentLeavesNoTemporaryFile) {
  const std::string bytes(4 << 20, 'x');
  int round = 0;
  for (const bool threads : {false, true}) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
      for (const int ms : {3, 17, 41}) {
        test::TempWorkDir dir;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          ::signal(sig, SIG_DFL);
          const rlimit noCore{0, 0};  // a quit signal dumps no core into the directory
          ::setrlimit(RLIMIT_CORE, &noCore);
          if (threads) {
            watchEndingSignals();
            for (int i = 0; i < 3; ++i) {
              std::thread([] {
                std::atomic<unsigned long> n{0};
                for (;;) n.fetch_add(1, std::memory_order_relaxed);
              }).detach();
            }
          }
          for (;;) {
            if (!writeFileAtomically("page.html", bytes).empty()) ::_exit(3);
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        ::kill(child, sig);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
        EXPECT_EQ(WTERMSIG(status), sig);
        for (const auto& e : fs::directory_iterator(".")) {
          EXPECT_EQ(e.path().filename(), "page.html")
              << "signal " << sig << " after " << ms << " ms" << (threads ? ", with threads" : "");
        }
        if (fs::exists("page.html")) {
          EXPECT_EQ(fs::file_size("page.html"), bytes.size());
        }
        ++round;
      }
    }
  }
}

}  // namespace
}  // namespace ofdm
