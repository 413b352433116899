#include "tools/report.h"

#include "tools/report_page.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/stage_sequence.h"
#include "stage/analyser.h"
#include "core/number_format.h"
#include "core/ordered_workers.h"
#include "core/runtime_error.h"
#include "display/acf_plot.h"
#include "display/console.h"
#include "display/graphics_surface.h"
#include "display/keyboard.h"
#include "display/spectrum_plot.h"
#include "estimate/estimate_json.h"
#include "estimate/waveform_table.h"
#include "input/atomic_file.h"
#include "input/file_open.h"
#include "input/normalisation_kernel.h"
#include "input/recording_parser.h"
#include "input/sound_file_reader.h"
#include "input/work_file.h"
#include "subcarrier/certified_diagram.h"
#include "subcarrier/demodulation_kernel.h"
#include "subcarrier/long_spectrum_kernel.h"
#include "subcarrier/manipulation_analysis_kernel.h"
#include "subcarrier/spacing_search_kernel.h"
#include "timing/baud_decision.h"

namespace ofdm {

namespace {

constexpr const char* kOpeningError = "Input file oppening error, verify the file preparing, please";
constexpr const char* kTooSmall = "Input file too small. Press any key for exit";
constexpr const char* kUsage =
    "usage: ofdm-report [--channel K] [--search K] [--estimate [--carriers] [--waveforms FILE]] [--as-recorded]\n"
    "                   [--html FILE] [--png DIR] FILE...\n"
    "Analyses each recording (wave, or text when the name ends in .txt) as the\n"
    "analyser would with every question answered \"go on\", and prints one JSON\n"
    "object per file on one line.\n"
    "  --channel K  list only channel K\n"
    "  --search K   add the spacing the program searches for channel K (key X)\n"
    "  --estimate   add the blind estimate of the recording's start (60 s, at most 2880000 samples)\n"
    "  --carriers   with --estimate: every carrier's frequency, power, modulation and spread\n"
    "  --waveforms FILE  with --estimate: match against this table too (the built-in table's format)\n"
    "  --as-recorded  analyse a high-rate recording at its own rate\n"
    "  --html FILE  also write one self-contained page of all recordings: tables, waterfall,\n"
    "               ACF, carriers, phase diagrams and long spectrum (adds --estimate --carriers)\n"
    "  --png DIR    also write those pictures as DIR/<recording>-waterfall.png, -acf.png,\n"
    "               -carriers.png, -diagrams.png and -spectrum.png (adds --estimate --carriers)\n"
    "  --help       show this text\n"
    "  --version    show the version\n"
    "Exit status: 0 when every file was analysed, 1 when one was not or the\n"
    "output could not be written, 2 for a bad command line.\n";
constexpr std::string_view kTool = "ofdm-report";

// The answer policy of the analysis pass: every question is answered with
// ENTER the moment it is asked, and no key is ever waiting while a
// computation polls, so nothing is interrupted. ENTER goes on at every
// question of the pass: it is neither "Q" nor "E", and it ends a plot. The
// pass asks for no number; the channels are then analysed by calling the
// kernels for each channel, not by typing into the channel prompt.
class GoOnKeys : public KeySource {
 public:
  void poll(std::deque<int>& out, int timeoutMs) override {
    if (timeoutMs != 0) out.push_back(kKeyEnter);
  }
  bool closed() const override { return false; }
};

bool endsWithTxt(std::string_view path) {
  return path.size() >= 4 && ::strcasecmp(path.substr(path.size() - 4).data(), ".txt") == 0;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

std::string firstMessage(const TextScreen& screen) {
  for (int r = 1; r <= TextScreen::kRows; ++r) {
    std::string row = screen.rowTrimmed(r);
    const std::size_t start = row.find_first_not_of(' ');
    if (start != std::string::npos) return row.substr(start);
  }
  return {};
}

// A failure as a script can show it: what is wrong with the file (`error`),
// the run-time error code where the analyser would end with one (`code`,
// else null), and the analyser's own text on its screen (`screen`).
nlohmann::json errorObject(const std::string& path, const std::string& message, const std::string& screen,
                           std::optional<int> code = std::nullopt) {
  nlohmann::json j{{"file", path}, {"error", message}, {"screen", screen}};
  j["code"] = code ? nlohmann::json(*code) : nlohmann::json(nullptr);
  return j;
}

// Why a recording could not be opened, in a few words.
std::string openingProblem(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? "no such file" : std::strerror(errno);
  if (S_ISDIR(st.st_mode)) return "a directory, not a file";
  if (!S_ISREG(st.st_mode)) return "not a regular file (a pipe or a device)";
  return "no permission to read it";
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += (out.empty() ? "" : " ") + l;
  return out;
}

nlohmann::json analysisObject(const std::string& path, const AnalysisState& s, Real recordedSamplingFrequency,
                              bool reliable) {
  nlohmann::json j;
  j["file"] = path;
  j["samplingFrequency"] = s.samplingFrequency;
  j["recordedSamplingFrequency"] = recordedSamplingFrequency;
  j["acfLength"] = s.acfLength;
  j["acfExtremum"] = s.acfExtremum;
  j["acfExtremumIndex"] = s.acfExtremumIndex;
  j["acfGrade"] = s.acfGrade;
  j["acfClearanceGood"] = s.acfClearanceGood;
  j["acfLocalPeak"] = s.acfLocalPeak;
  j["spectrumShiftSuspected"] = s.spectrumShiftSuspected;
  j["acfLag"] = s.acfLag;
  j["baudSearchFrom"] = s.baudSearchFrom;
  j["baudCandidateCount"] = s.baudCandidateCount;
  j["bestBaudCandidate"] = s.bestBaudCandidate;
  j["reliable"] = reliable;
  j["baudLength"] = s.baudLength;
  j["firstBaudEdge"] = s.firstBaudEdge;
  j["deltaF"] = s.deltaF;
  j["channelShift"] = s.channelShift;
  j["firstChannel"] = s.firstChannel;
  j["lastChannel"] = s.lastChannel;
  return j;
}

// The points the diagram screen draws (1..N - 1; point s: real part in
// entry s, imaginary part in entry N + s of the one-based work).
void keepDiagramPoints(std::span<const Real, kWorkSize> work, int n, std::vector<std::complex<double>>& points) {
  const long long last = std::min<long long>(n - 1, static_cast<long long>(kWorkSize) - n);
  points.clear();
  for (long long p = 1; p <= last; ++p) {
    points.emplace_back(work[static_cast<std::size_t>(p - 1)], work[static_cast<std::size_t>(n + p - 1)]);
  }
}

// The diagram of one channel judged in both evaluation modes, as the
// diagram pass would judge it after the channel prompt. The phasor sums do
// not depend on the mode: they are formed once into sums, and each mode
// works on its own copy in scratch (both kWorkSize entries).
nlohmann::json channelObject(const AnalysisState& s, int channel, std::span<Real, kWorkSize> sums,
                             std::span<Real, kWorkSize> scratch, ReportFigures::Diagram* diagram) {
  const ToneParams p{s.samplingFrequency, s.baudLength, s.acfLag, s.firstBaudEdge, channel, s.deltaF, s.channelShift};
  nlohmann::json j;
  j["channelNumber"] = channel;
  const SymbolSumsEstimate estimate = estimateSymbolSums(s.samples.span(), p, sums);
  const int n = estimate.symbolCount;
  j["symbolCount"] = n;
  for (const bool dpsk : {true, false}) {
    std::copy(sums.begin(), sums.end(), scratch.begin());
    finishDiagram(s.samples.span(), p, dpsk, estimate, scratch);
    if (diagram) keepDiagramPoints(scratch, n, dpsk ? diagram->dpsk : diagram->qam);
    const ManipulationResult m = analyseManipulationPoints(scratch, n, dpsk);
    j[dpsk ? "dpsk" : "qam"] = {{"phaseDiagramGood", m.phaseDiagramGood}, {"diagramScatter", m.diagramScatter}};
  }
  return j;
}

// Every listed channel, each on some thread with its own two buffers; the
// array keeps the channels in increasing order.
nlohmann::json channelsArray(const AnalysisState& s, const std::optional<int>& only, int threads,
                             ReportFigures* figures) {
  std::vector<int> listed;
  for (int k = s.firstChannel; k <= s.lastChannel; ++k) {
    if (!only || *only == k) listed.push_back(k);
  }
  const int workers = threads > 0 ? threads : workerCount();
  std::vector<Real> buffers(static_cast<std::size_t>(workers) * 2 * kWorkSize);
  std::vector<nlohmann::json> objects(listed.size());
  if (figures) {
    figures->diagrams.assign(listed.size(), {});
    for (std::size_t i = 0; i < listed.size(); ++i) figures->diagrams[i].channel = listed[i];
  }
  runOrdered(
      static_cast<long long>(listed.size()), workers,
      [&](long long i, int slot) {
        Real* own = buffers.data() + static_cast<std::ptrdiff_t>(slot) * 2 * kWorkSize;
        objects[static_cast<std::size_t>(i)] =
            channelObject(s, listed[static_cast<std::size_t>(i)], std::span<Real, kWorkSize>(own, kWorkSize),
                          std::span<Real, kWorkSize>(own + kWorkSize, kWorkSize),
                          figures ? &figures->diagrams[static_cast<std::size_t>(i)] : nullptr);
      },
      [](long long) { return true; }, [](long long) {});
  nlohmann::json channels = nlohmann::json::array();
  for (nlohmann::json& o : objects) channels.push_back(std::move(o));
  return channels;
}

// The long spectrum of the first symbol at a tenth of deltaF, as key "M" of
// the diagram menu computes it, and the first and last strong frequencies
// the spectrum display writes (null when it writes none).
nlohmann::json spectrumObject(AnalysisState& s, ReportFigures* figures) {
  s.spectrumBaudNumber = 0;
  s.smallFrequencyInterval = spectrumStepFor(s.deltaF);
  const SpectrumWindow window = spectrumWindow(s.spectrumBaudNumber, s.baudLength, s.acfLag, s.firstBaudEdge);
  const LongSpectrumResult r =
      computeSpectrumPoints(s.samples.span(), s.samplingFrequency, s.deltaF, s.smallFrequencyInterval, window,
                            s.channelShift, s.work.span(), [](int) { return true; });
  s.spectrumSampleCount = r.pointCount;
  const SpectrumGeometry g = spectrumGeometry(s);
  if (figures) {
    const int n = std::clamp(s.spectrumSampleCount, 0, kWorkSize);
    figures->spectrum.assign(s.work.span().begin(), s.work.span().begin() + n);
    for (const SpectrumBar& bar : g.bars) {
      if (bar.label) figures->strongPoints.push_back(bar.point);
    }
  }
  const auto frequency = [&](const std::optional<long long>& k) -> nlohmann::json {
    if (!k) return nullptr;
    return static_cast<Real>(static_cast<Ext>(s.smallFrequencyInterval) * static_cast<Ext>(*k));
  };
  return {{"spectrumSampleCount", s.spectrumSampleCount},
          {"smallFrequencyInterval", s.smallFrequencyInterval},
          {"first", frequency(g.firstStrongPoint)},
          {"last", frequency(g.lastStrongPoint)}};
}

// The spacing search on one channel in DPSK mode, as key "X" runs it.
nlohmann::json searchObject(AnalysisState& s, int channel) {
  const ToneParams p{s.samplingFrequency, s.baudLength, s.acfLag, s.firstBaudEdge, channel, s.deltaF, s.channelShift};
  const SpacingSearchResult r =
      searchSpacing(s.samples.span(), p, /*dpskMode=*/true, spacingSearchRange(s.samplingFrequency, s.acfLag),
                    s.work.span(), [](Real) { return true; });
  return {{"channelNumber", channel}, {"deltaF", r.deltaF}};
}

// The blind estimate of one recording: `estimate`, and `estimateReason` when
// it is null. Only the samples the estimate uses are read, so the memory it
// takes is bounded whatever the length of the file; should an allocation
// fail all the same, that is this file's reason and the next file is still
// answered.
nlohmann::json estimateFields(const std::string& path, const EstimateJsonOptions& jsonOptions) {
  const auto failed = [](const std::string& reason) {
    return nlohmann::json{{"estimate", nullptr}, {"estimateReason", reason}};
  };
  try {
    const WholeRecording start = readWholeRecording(path, estimateSampleLimit);
    if (!start.error.empty()) return failed(start.error);
    return estimateJson(start.samples, start.samplingFrequency, jsonOptions);
  } catch (const std::bad_alloc&) {
    return failed("not enough memory for the estimate");
  } catch (const std::length_error&) {
    return failed("not enough memory for the estimate");
  }
}

// The blind estimate of samples read already (the page's one reading of the
// recording), as estimateFields gives it.
nlohmann::json estimateFieldsOf(const WholeRecording& whole, const EstimateJsonOptions& jsonOptions) {
  if (!whole.error.empty()) return {{"estimate", nullptr}, {"estimateReason", whole.error}};
  try {
    const std::size_t used = static_cast<std::size_t>(
        std::clamp<long long>(estimateSampleLimit(whole.samplingFrequency), 0, static_cast<long long>(whole.samples.size())));
    return estimateJson(std::span<const double>(whole.samples).first(used), whole.samplingFrequency, jsonOptions);
  } catch (const std::bad_alloc&) {
    return {{"estimate", nullptr}, {"estimateReason", "not enough memory for the estimate"}};
  } catch (const std::length_error&) {
    return {{"estimate", nullptr}, {"estimateReason", "not enough memory for the estimate"}};
  }
}

}  // namespace

nlohmann::json analyseRecordingFile(const std::string& path, const ReportOptions& options, ReportFigures* figures) {
  std::unique_ptr<std::FILE, FileCloser> file(openRegularFileForReading(path));
  if (!file) return errorObject(path, "cannot be opened: " + openingProblem(path), kOpeningError);

  auto state = std::make_unique<AnalysisState>();
  AnalysisState& s = *state;
  try {
    FileBytes bytes(file.get());
    ParsedRecording rec =
        endsWithTxt(path) ? parseTextRecording(bytes) : readWaveRecording(file.get(), options.asRecorded);
    if (!rec.formatError.empty()) return errorObject(path, "not decodable: " + rec.formatError, rec.formatError);
    file.reset();
    if (!rec.complete) {
      const std::vector<std::string> detail = shortRecordingDetail(rec, !endsWithTxt(path));
      // All pause is "too quiet" only at a low level; a loud signal with
      // many values near 0 (a tone) is no pause of the recorder's making.
      const char* why = !allPause(rec)                     ? "too short: "
                        : rec.examinedRms < kLowPauseLevel ? "too quiet: "
                                                           : "all pause: ";
      return errorObject(path, why + joined(detail), kTooSmall);
    }
    s.samplingFrequency = rec.samplingFrequency;
    if (figures) {
      // The 16-bit rules read the length field's two values as samples and
      // drop the pause blocks and the first loud one; a text recording starts
      // with its first value.
      const long long skipped =
          endsWithTxt(path) ? 0 : static_cast<long long>(rec.pauseBlocks + 1) * kPauseBlock - kLengthFieldValues;
      figures->analysedStart = std::max(0LL, skipped) * rec.decimationFactor;
      figures->analysedLength = static_cast<long long>(kSampleCount) * rec.decimationFactor;
    }
    std::copy(rec.samples.begin(), rec.samples.end(), s.samples.begin());
    s.dpskMode = true;

    // The listing stays in memory: the normalisation kernel alone.
    normaliseInPlace(s.samples.span());

    GoOnKeys keys;
    Keyboard keyboard;
    keyboard.addSource(&keys);
    Console console(keyboard, nullptr, nullptr);
    GraphicsSurface graphics(nullptr);
    MemoryWorkFile listing;  // the analysis pass of the report lists nothing
    Analyser a{s, console, graphics, listing};
    // The search leaves the candidate scores in work, which the channel
    // detection overwrites: the decision's verdict is read in between.
    bool reliable = false;
    a.afterStage = [&](std::string_view stage) {
      if (figures && stage == "measureAcf") {
        const int n = std::clamp(s.acfLength, 0, kWorkSize);
        figures->acf.assign(s.work.span().begin(), s.work.span().begin() + n);
      }
      if (stage == "searchBaudEdges") reliable = computeBaudDecision(s.work.span(), s.baudCandidateCount).reliable;
    };

    (void)runAnalysisStages(a);
    // With every question answered "go on", only a stage's own failure ends
    // the pass early; its message is the first text on its screen.
    if (s.exitRequested) {
      const std::string screen = firstMessage(console.screen());
      return errorObject(path, "not analysable: " + screen, screen);
    }
    nlohmann::json j = analysisObject(path, s, rec.recordedSamplingFrequency, reliable);
    j["channels"] = channelsArray(s, options.channel, options.threads, figures);
    if (options.search) {
      if (*options.search < s.firstChannel || *options.search > s.lastChannel) {
        j["search"] = nullptr;
      } else {
        j["search"] = searchObject(s, *options.search);
      }
    }
    j["spectrum"] = spectrumObject(s, figures);
    return j;
  } catch (const RuntimeError& e) {
    const std::string screen = "Runtime error " + std::to_string(e.code());
    const std::string what = e.what();
    return errorObject(path, what == screen ? "read error" : what, screen, e.code());
  } catch (const GraphicsInitError& e) {
    return errorObject(path, "the graphics could not start", e.what(), 1);
  }
}

int runReport(int argc, const char* const* argv) {
  ReportOptions options;
  std::vector<std::string> files;
  std::vector<WaveformEntry> waveforms = builtInWaveforms();  // of the estimate's matches
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (const std::optional<int> answered = answerCommonOption(kTool, arg, kUsage)) return *answered;
    if (arg == "--channel") {
      std::optional<long long> k;
      if (i + 1 < argc) k = parseIntegerToken(argv[++i]);
      if (!k || !fitsInt16(*k)) {
        std::cerr << "ofdm-report: --channel needs an integer channel number\n";
        return 2;
      }
      options.channel = static_cast<int>(*k);
    } else if (arg == "--search") {
      std::optional<long long> k;
      if (i + 1 < argc) k = parseIntegerToken(argv[++i]);
      if (!k || !fitsInt16(*k)) {
        std::cerr << "ofdm-report: --search needs an integer channel number\n";
        return 2;
      }
      options.search = static_cast<int>(*k);
    } else if (arg == "--estimate") {
      options.estimate = true;
    } else if (arg == "--carriers") {
      options.carriers = true;
    } else if (arg == "--waveforms") {
      const WaveformTableParse table =
          i + 1 < argc ? readWaveformTable(argv[++i]) : WaveformTableParse{{}, "--waveforms needs a FILE"};
      if (!table.error.empty()) {
        std::cerr << "ofdm-report: " << table.error << "\n";
        return 2;
      }
      waveforms.insert(waveforms.end(), table.entries.begin(), table.entries.end());
    } else if (arg == "--as-recorded") {
      options.asRecorded = true;
    } else if (arg == "--html" || arg == "--png") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') {
        return usageError(kTool, std::string(arg) + (arg == "--html" ? " needs a FILE" : " needs a DIR"), kUsage);
      }
      (arg == "--html" ? options.html : options.png) = argv[++i];
    } else if (arg.size() > 1 && arg[0] == '-') {
      return usageError(kTool, "unknown option " + std::string(arg), kUsage);
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) return usageError(kTool, "no FILE given", kUsage);
  const bool pictures = options.html || options.png;
  // The pictures show the estimate, and the carriers' classes on its grid.
  if (pictures) options.estimate = options.carriers = true;
  if (options.html && !chartLibraryEmbedded()) {
    std::cerr << "ofdm-report: --html: this build of ofdm-report lacks the page's chart library (npm could not "
                 "install it when it was built); install nodejs and npm and build again\n";
    return 1;
  }
  // The page's place is tried before the work, so a wrong path costs nothing.
  if (options.html) {
    if (const std::string why = checkCanWriteBeside(*options.html); !why.empty()) {
      std::cerr << "ofdm-report: cannot write the page " << *options.html << ": " << why << "\n";
      return 1;
    }
  }
  if (!standardOutputOpen(kTool)) return 1;
  int code = 0;
  if (options.png) {
    std::error_code ec;
    std::filesystem::create_directories(*options.png, ec);  // a failure shows in the first picture's write
  }
  // What one recording gives: its line, and with pictures its section of the
  // page and its pictures as PNG.
  struct Outcome {
    nlohmann::json line;
    PageSection section;
    std::vector<NamedPng> pngs;
  };
  const std::vector<std::string> stems = options.png ? pictureStems(files) : std::vector<std::string>{};
  const PageThreads threads = pictures ? pageThreads(files.size(), workerCount()) : PageThreads{};
  // Each recording's own kernels take the processors the pool leaves, so
  // that the threads of all of them stay within the processors.
  ReportOptions fileOptions = options;
  if (pictures) fileOptions.threads = threads.perRecording;
  const EstimateJsonOptions estimateOptions{options.carriers, &waveforms, pictures ? threads.perRecording : 0};
  const auto analyse = [&](std::size_t i) {
    const std::string& f = files[i];
    Outcome out;
    if (!pictures) {
      out.line = analyseRecordingFile(f, fileOptions);
      if (options.estimate) out.line.update(estimateFields(f, estimateOptions));
      return out;
    }
    // The recording is read whole once, for the estimate and the waterfall;
    // should that take more memory than there is, the estimate reads its
    // own shorter start.
    WholeRecording whole;
    bool readFailed = false;
    try {
      whole = readWholeRecording(f, pageSampleLimit);
    } catch (const std::bad_alloc&) {
      readFailed = true;
    } catch (const std::length_error&) {
      readFailed = true;
    }
    if (readFailed) whole = WholeRecording{"not enough memory for the waterfall", 0, {}};
    // Every other recording has its estimate made before its analysis: the
    // recordings that start side by side then meet the estimate's long
    // transforms at different times, and the second finds them planned
    // instead of waiting for the planner while the first plans them. The
    // two parts depend on the samples alone, so the line is the same.
    // The last recording is claimed when no other is left to start: once the
    // recordings beside it are done, its own kernels take every processor
    // the pool leaves idle (the answer does not depend on the threads).
    EstimateJsonOptions ownEstimate = estimateOptions;
    ReportOptions ownOptions = fileOptions;
    if (threads.pool > 1 && i + 1 == files.size()) {
      ownEstimate.workers = ownOptions.threads = threads.pool * threads.perRecording;
    }
    PageRecording page;
    const auto estimate = [&] {
      return readFailed ? estimateFields(f, ownEstimate) : estimateFieldsOf(whole, ownEstimate);
    };
    nlohmann::json estimated;
    if (i % 2 == 1) estimated = estimate();
    out.line = analyseRecordingFile(f, ownOptions, &page.figures);
    out.line.update(i % 2 == 1 ? std::move(estimated) : estimate());
    addPictureData(f, out.line, whole, page);
    whole = {};  // the samples go before the pictures are drawn
    if (options.html) out.section = reportPageSection(page, static_cast<int>(i));
    if (options.png) out.pngs = recordingPngs(page, stems[i]);
    return out;
  };
  // The recordings are analysed side by side on a pool (a few at a time with
  // pictures, as each holds its whole recording then); the lines, the
  // sections and the pictures still go out in the order of the files, so the
  // page is the one a single thread would write.
  std::vector<Outcome> results(files.size());
  std::vector<PageSection> sections;
  bool outputFailed = false;
  bool picturesFailed = false;
  runOrdered(
      static_cast<long long>(files.size()), threads.pool,
      [&](long long i, int) { results[static_cast<std::size_t>(i)] = analyse(static_cast<std::size_t>(i)); },
      [](long long) { return true; },
      [&](long long i) {
        Outcome& o = results[static_cast<std::size_t>(i)];
        if (o.line.contains("error")) code = 1;
        // Each line goes out when its file is done; once one cannot, the
        // analysis of the rest would be lost too.
        outputFailed =
            !writeStandardOutput(kTool, o.line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
        if (options.html) sections.push_back(std::move(o.section));
        for (const NamedPng& p : o.pngs) {
          if (picturesFailed) break;
          const std::string target = (std::filesystem::path(*options.png) / p.name).string();
          const std::string why = writeFileAtomically(
              target, std::string_view(reinterpret_cast<const char*>(p.bytes.data()), p.bytes.size()));
          if (!why.empty()) {
            std::cerr << "ofdm-report: cannot write " << target << ": " << why << "\n";
            picturesFailed = true;
          }
        }
        o = {};
        return !outputFailed;
      });
  if (outputFailed) return 1;
  if (options.html) {
    if (const std::string why = writeFileAtomically(*options.html, reportPageHtml(sections)); !why.empty()) {
      std::cerr << "ofdm-report: cannot write the page " << *options.html << ": " << why << "\n";
      code = 1;
    }
  }
  if (picturesFailed) code = 1;
  return code;
}

}  // namespace ofdm
