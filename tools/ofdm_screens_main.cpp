// ofdm-screens: runs the analyser headless on a recording with a fixed answer
// script and writes every graphic screen it meets as a PNG (the pictures of
// the README). Usage: ofdm-screens RECORDING_DIR OUT_DIR
// It prints nothing on standard output but its usage and version.
// The answers: Y, ENTER at the ACF plot, a key at the report, channel 20,
// ENTER at the diagram, a key at the verdict, M, a key, ENTER at the
// spectrum, D 300 and ENTER at the detail view, then the end.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/program.h"
#include "stage/analyser.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "input/work_file.h"

namespace {

constexpr const char* kAnswers = "Y\rx20\r\rxMx\rD300\r\rE";
const char* const kNames[] = {"acf", "diagram", "spectrum", "detail"};

constexpr std::string_view kTool = "ofdm-screens";
constexpr std::string_view kUsage =
    "usage: ofdm-screens RECORDING_DIR OUT_DIR\n"
    "Runs the analyser on the recording in RECORDING_DIR with a fixed set of\n"
    "answers and writes the graphic screens it shows into OUT_DIR as acf.png,\n"
    "diagram.png, spectrum.png and detail.png (OUT_DIR is made when missing).\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

// Answers each wait with the next key, and saves the graphics screen the
// first time a wait finds a new one up.
class PictureKeys : public ofdm::KeySource {
 public:
  PictureKeys(const ofdm::GraphicsSurface& g, std::string outDir) : graphics_(g), outDir_(std::move(outDir)) {}
  void poll(std::deque<int>& out, int timeoutMs) override {
    if (timeoutMs == 0 || closed()) return;
    if (graphics_.active() && !saved_ && picture_ < std::size(kNames)) {
      ofdm::writePng(graphics_.framebuffer(), graphics_.palette(), outDir_ + "/" + kNames[picture_++] + ".png");
      saved_ = true;
    }
    if (!graphics_.active()) saved_ = false;
    out.push_back(static_cast<unsigned char>(kAnswers[next_++]));
  }
  bool closed() const override { return kAnswers[next_] == '\0'; }

 private:
  const ofdm::GraphicsSurface& graphics_;
  std::string outDir_;
  std::size_t next_ = 0;
  std::size_t picture_ = 0;
  bool saved_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (const std::optional<int> answered = ofdm::answerCommonOption(kTool, arg, kUsage)) return *answered;
    if (arg.size() > 1 && arg[0] == '-') return ofdm::usageError(kTool, "unknown option " + std::string(arg), kUsage);
    operands.push_back(argv[i]);
  }
  if (operands.size() != 2) return ofdm::usageError(kTool, "needs RECORDING_DIR and OUT_DIR", kUsage);
  const char* recordingDir = operands[0];
  // Made absolute before the change of directory, so that a relative
  // OUT_DIR still names the directory it named where the tool was started.
  std::error_code absoluteError;
  const std::string outDir = std::filesystem::absolute(operands[1], absoluteError).string();
  if (absoluteError) {
    std::fprintf(stderr, "%s: %s\n", operands[1], absoluteError.message().c_str());
    return 2;
  }
  std::error_code madeError;
  std::filesystem::create_directories(outDir, madeError);
  if (madeError) {
    std::fprintf(stderr, "%s: %s\n", operands[1], madeError.message().c_str());
    return 2;
  }
  if (::chdir(recordingDir) != 0) {
    std::perror(recordingDir);
    return 2;
  }
  // The run writes the analyser's work files into RECORDING_DIR: the same
  // one-run-per-directory lock, and a file size limit as a failed write.
  ::signal(SIGXFSZ, SIG_IGN);
  const ofdm::WorkDirectoryLock lock;
  if (lock.outcome() == ofdm::WorkDirectoryLock::Outcome::Busy) {
    std::fprintf(stderr, "%s: an analyser is running in %s and uses its work files\n", kTool.data(), recordingDir);
    return ofdm::kExitDirectoryBusy;
  }
  ofdm::Keyboard keyboard;
  ofdm::Console console(keyboard, nullptr, nullptr);
  ofdm::GraphicsSurface graphics(nullptr);
  PictureKeys keys(graphics, outDir);
  keyboard.addSource(&keys);
  ofdm::ListingFile listing;
  auto state = std::make_unique<ofdm::AnalysisState>();
  ofdm::Analyser a{*state, console, graphics, listing};
  return ofdm::runSession(a);
}
