// The error boundary of a session and the assembly of the real platform:
// the only place that catches RuntimeError.
#include "app/program.h"

#include <signal.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "app/stage_sequence.h"
#include "core/analysis_state.h"
#include "core/runtime_error.h"
#include "display/acf_plot.h"
#include "display/presenters.h"
#include "display/terminal.h"
#include "input/work_file.h"

namespace ofdm {

int runSession(Analyser& a) {
  Console& console = a.console;
  GraphicsSurface& graphics = a.graphics;
  int code = 0;
  bool runtimeError = true;  // cleared by the two ends that are not one
  try {
    runStageSequence(a);
    runtimeError = false;
  } catch (const GraphicsInitError&) {
    // "init error <code>" is already on the screen.
    code = 1;
    runtimeError = false;
  } catch (const RuntimeError& e) {
    code = e.code();
  } catch (const std::bad_alloc&) {
    code = error_code::kOutOfMemory;
  } catch (const std::exception&) {
    code = error_code::kUnexpected;
  }
  if (runtimeError) {
    if (graphics.active()) graphics.RestoreCrtMode();
    if (console.screen().cursorColumn() != 1) console.writeLine();
    console.write("Runtime error ");
    console.writeInt(code, 0);
    console.writeLine();
  }
  // A work file never outlives the run, however it ended.
  a.listing.closeAndRemove();
  if (a.tempo != nullptr) a.tempo->closeAndRemove();
  console.flush();
  return code;
}

namespace {

// The session with the real platform. Whatever the set-up throws (a
// terminal that cannot be put in raw mode, no memory) comes out of here
// after the objects built so far have restored what they changed.
int runWithPlatform(const ProgramOptions& options) {
  // The work files have fixed names, so one analyser per directory: the
  // lock is taken before anything else, before the terminal goes raw and
  // long before the first work file, and released (last) when the run ends.
  const WorkDirectoryLock lock;
  if (lock.outcome() == WorkDirectoryLock::Outcome::Busy) {
    std::fputs(
        "Another ofdm-analyser is running in this directory and uses its work files Memory.txt and tempo.txt; "
        "start this one in another directory or when that one has ended.\n",
        stderr);
    return kExitDirectoryBusy;
  }
  // Declared before the terminal so that they outlive the terminal's signal
  // hook, which removes them.
  ListingFile listing;
  TempoFile tempo;
  struct WorkFiles {
    ListingFile& listing;
    TempoFile& tempo;
  } workFiles{listing, tempo};
  // The hook goes before the files it names, on every way out.
  struct HookReset {
    ~HookReset() { Terminal::onSignal(nullptr, nullptr); }
  } hookReset;
  Terminal terminal;
  Keyboard keyboard;
  keyboard.addSource(&terminal);
  SleepClock clock;
  Console console(keyboard, &terminal, &clock);
  std::unique_ptr<Presenter> presenter = makeBestPresenter(keyboard, terminal);
  GraphicsSurface graphics(presenter.get());
  console.setRefreshHook([&graphics] {
    if (graphics.active()) graphics.present();
  });
  Terminal::onSignal(
      [](void* context) {
        auto& files = *static_cast<WorkFiles*>(context);
        files.listing.removeOnSignal();
        files.tempo.removeOnSignal();
      },
      &workFiles);
  // The state holds some 80 KB of arrays: keep it off the stack.
  auto state = std::make_unique<AnalysisState>();
  Analyser a{*state, console, graphics, listing};
  a.tempo = &tempo;
  a.asRecorded = options.asRecorded;
  return runSession(a);
}

void reportSetUpFailure(int code) { std::fputs(("Runtime error " + std::to_string(code) + "\n").c_str(), stderr); }

}  // namespace

int runProgram(const ProgramOptions& options) {
  // A file size limit (ulimit -f) must end the run like any failed write,
  // with error 101 and the terminal restored, not kill it by SIGXFSZ: with
  // the signal ignored the write fails with EFBIG instead.
  ::signal(SIGXFSZ, SIG_IGN);
  try {
    return runWithPlatform(options);
  } catch (const RuntimeError& e) {
    reportSetUpFailure(e.code());
    return e.code();
  } catch (const std::bad_alloc&) {
    reportSetUpFailure(error_code::kOutOfMemory);
    return error_code::kOutOfMemory;
  } catch (const std::exception&) {
    reportSetUpFailure(error_code::kUnexpected);
    return error_code::kUnexpected;
  }
}

}  // namespace ofdm
