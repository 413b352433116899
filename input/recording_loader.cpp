// Introduction screen and loading of the recording. The file is only read:
// it is opened read-only and never written, whatever happens.
#include "input/recording_loader.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "core/number_format.h"
#include "display/keyboard.h"
#include "display/prompts.h"
#include "input/file_open.h"
#include "input/recording_parser.h"
#include "input/sound_file_reader.h"

namespace ofdm {

namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

void showIntroduction(Console& c) {
  c.clearScreen();
  c.moveCursor(2, 2);
  c.writeLine("The analysis of OFDM record is processing");
  c.writeLine();
  c.write("The input data stream must ");
  c.writeLine("be recorded in file named \"DATAOFDM.xxx\"");
  c.writeLine("The program can operate with one of two standart file ");
  c.writeLine("                                 expansions type: WAV  or TXT");
  c.writeLine("If such file not exist, you need to prepare it and then");
  c.writeLine("          make use of this program again");
  c.writeLine("ATTENTION!!! In first string of the TXT-file must be pointed");
  c.writeLine("          the sampling frequency");
  c.writeLine("If such file already exist then press \"Y\" key");
  c.writeLine("if such file not exist then press any another key");
}

// A rate in Hz as a whole number when it is one (most are), else with
// three decimals.
std::string rateText(Real hz) {
  return hz == std::floor(hz) ? formatInt(static_cast<long long>(hz), 1) : formatFixed(hz, 1, 3);
}

// The wave screen starts at row 2 and its messages follow below the
// processing line, so row 1 stays free for the line on the decimation.
constexpr int kDecimationRow = 1;
constexpr int kMessageRow = 3;  // where the messages below the processing line start

void reportAndWait(Console& c, const char* text) {
  c.writeLine(text);
  c.waitForKey();
}

}  // namespace

std::FILE* openRecordingFile(const std::string& name) {
  if (std::FILE* f = openRegularFileForReading(name)) return f;
  // Case-insensitive fallback, taken in directory order for a stable choice
  // among several spellings: the alphabetically first one.
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir("."), ::closedir);
  if (!dir) return nullptr;
  std::string best;
  while (dirent* e = ::readdir(dir.get())) {
    if (::strcasecmp(e->d_name, name.c_str()) == 0 && name != e->d_name) {
      if (best.empty() || best > e->d_name) best = e->d_name;
    }
  }
  return best.empty() ? nullptr : openRegularFileForReading(best);
}

void loadRecording(Analyser& a) {
  Console& c = a.console;
  AnalysisState& s = a.state;

  showIntroduction(c);
  if (upperKey(c.readKey()) != 'Y') {
    s.exitRequested = true;
    return;
  }

  c.clearScreen();
  bool wave = true;
  std::unique_ptr<std::FILE, FileCloser> file(openRecordingFile(kWaveFileName));
  if (!file) {
    wave = false;
    file.reset(openRecordingFile(kTextFileName));
  }
  if (!file) {
    c.write("Input file oppening error, ");
    c.writeLine("verify the file preparing, please");
    reportAndWait(c, "Press any key for exit");
    s.exitRequested = true;
    return;
  }

  FileBytes bytes(file.get());
  ParsedRecording rec;
  if (wave) {
    c.moveCursor(2, 2);
    c.writeLine("WAV-file read processing, please wait");
    c.flush();
    rec = readWaveRecording(file.get(), a.asRecorded);
  } else {
    rec = parseTextRecording(bytes);
  }
  file.reset();

  if (!rec.formatError.empty()) {
    c.writeLine(rec.formatError);
    reportAndWait(c, "Press any key for exit");
    s.exitRequested = true;
    return;
  }
  if (rec.decimationFactor > 1) {
    a.recordingNotice = "Recorded at " + rateText(rec.recordedSamplingFrequency) + " Hz, decimated by " +
                        std::to_string(rec.decimationFactor) + " to " + rateText(rec.samplingFrequency) +
                        " Hz for the analysis";
    c.moveCursor(2, kDecimationRow);
    c.write(a.recordingNotice);
    c.moveCursor(1, kMessageRow);
    // The next stage clears the screen at once: the line is held for a
    // moment (no key is read), and the ACF screen shows it again.
    if (rec.complete) c.pause(kMessageHold);
  }

  // The frequency is taken even from a file too small to use, as it is read
  // first; the run ends then anyway.
  s.samplingFrequency = rec.samplingFrequency;
  std::copy(rec.samples.begin(), rec.samples.end(), s.samples.begin());
  if (!rec.complete) {
    c.writeLine("Input file too small. Press any key for exit");
    for (const std::string& row : shortRecordingDetail(rec, wave)) c.writeLine(row);
    c.waitForKey();
    s.exitRequested = true;
    return;
  }
  s.exitRequested = false;
}

}  // namespace ofdm
