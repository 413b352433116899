// ofdm-scan's loop: blocks from the reader into the detector, the samples a
// burst needs kept beside it, and for each burst the edges, the estimate
// and its line of output.
#include "tools/scan.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <iostream>
#include <mutex>
#include <span>
#include <thread>
#include <variant>
#include <vector>

#include "app/command_line.h"
#include "core/ordered_workers.h"
#include "estimate/blind_estimate.h"
#include "estimate/burst_detector.h"
#include "estimate/estimate_json.h"
#include "tools/sigmf.h"

namespace ofdm {

namespace {

constexpr std::string_view kTool = "ofdm-scan";
constexpr const char* kUsage =
    "usage: ofdm-scan [--sigmf] [--force] [--threads N] FILE...\n"
    "       ofdm-scan --raw s16le|f32le --rate R [--threads N] -\n"
    "Finds every OFDM transmission in recordings of any length and prints one\n"
    "JSON object per burst (as each burst ends) and a summary per input.\n"
    "  FILE          any recording libsndfile reads, or a text recording (the rate,\n"
    "                then one value per line); above 55000 Hz decimated\n"
    "  -             raw mono samples from standard input (needs --raw and --rate)\n"
    "  --raw FORMAT  s16le (16-bit) or f32le (32-bit float, full scale 1.0), little-endian\n"
    "  --rate R      sampling frequency of the raw stream, Hz\n"
    "  --sigmf       write FILE's SigMF metadata (NAME.sigmf-meta) beside it\n"
    "  --force       replace an existing metadata file\n"
    "  --threads N   worker threads (default: the processors it may run on)\n"
    "  --help, --version\n";

// A burst's confirmation: the estimate's useful length within this share of
// the detector's lag (or two samples).
constexpr double kLagAgreement = 0.03;
// ... and its confidence at least this: an interferer that passes for a few
// carriers does so at a low confidence.
constexpr double kMinEstimateConfidence = 0.4;
// Whether an estimate confirms the detector's lag (samples): its useful
// length, or the repetition of the pilot symbols it found every P symbols,
// which correlates at P symbol lengths and may outweigh the guards there.
bool confirmsLag(const BlindEstimate& e, double lag) {
  const auto agrees = [lag](double length) { return std::fabs(length - lag) <= std::max(2.0, kLagAgreement * lag); };
  return agrees(e.usefulLength) || (e.pilotSymbolEvery && agrees(*e.pilotSymbolEvery * e.symbolLength));
}

// A stretch's guard correlation over its reference lags' (BurstEdges::level)
// at least this to be estimated at all.
constexpr double kMinGuardLevel = -0.15;
// The guard correlation of a confirmed stretch's symbols at its clock
// (BurstEdges::level) at least this: bursts at 5 dB SNR show 0.5 and more.
constexpr double kMinSymbolLevel = 0.25;
// Shortest burst reported, s.
constexpr double kMinBurstSeconds = 0.25;

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Samples of a burst its estimate may be made from, at most.
long long excerptCapOf(double rate) {
  return std::min<long long>(kScanExcerptSamples, static_cast<long long>(kScanExcerptSeconds * rate));
}

// A stretch the detector closed, with copies of the samples its judgement
// reads, so that it can be judged on another thread while the reader moves
// on: the excerpt kept from its start and the recent samples around its end.
struct Closed {
  DetectedBurst burst;
  std::vector<double> excerpt;
  long long excerptStart = 0;
  std::vector<double> recent;
  long long recentStart = 0;
};

// A closed stretch whose rough edges passed, with copies of the stretches
// its estimate and its edges at the symbol clock read.
struct Candidate {
  DetectedBurst burst;
  std::vector<double> head, tail;  // the stretches around its start and its end
  long long headStart = 0, tailStart = 0;
  std::vector<double> excerpt;     // what the estimate is made from ...
  long long excerptFrom = 0;       // ... from this stream sample on
};

struct Verdict {
  bool confirmed = false;
  DetectedBurst burst;
  long long excerptFrom = 0, excerptTo = 0;  // the stretch estimated
  BurstEdges edges;
  EstimateOutcome outcome;
};

// The copy of [from, to) of the samples `s` holding the stream from `offset` on (clipped).
std::vector<double> copyOf(const std::vector<double>& s, long long offset, long long from, long long to,
                           long long& start) {
  start = std::clamp(from, offset, offset + static_cast<long long>(s.size()));
  const long long end = std::clamp(to, start, offset + static_cast<long long>(s.size()));
  return {s.begin() + static_cast<std::ptrdiff_t>(start - offset), s.begin() + static_cast<std::ptrdiff_t>(end - offset)};
}

// The estimate, its confirmation of the detector's lag, and the edges found
// again with the symbol length. Depends on the candidate alone.
Verdict judge(const Candidate& c, double rate) {
  Verdict v;
  v.burst = c.burst;
  v.excerptFrom = c.excerptFrom;
  v.excerptTo = c.excerptFrom + static_cast<long long>(c.excerpt.size());
  if (c.excerpt.empty()) {
    v.outcome.reason = "no samples of the burst were kept";
    return v;
  }
  // One thread: the judgement runs beside the detector, which has the others.
  v.outcome = estimateOfdm(c.excerpt, rate, 1, true, false);
  const DetectedBurst& b = c.burst;
  v.confirmed = v.outcome.estimate && confirmsLag(*v.outcome.estimate, b.lag) &&
                v.outcome.estimate->confidence >= kMinEstimateConfidence;
  if (v.confirmed) {
    const BlindEstimate& e = *v.outcome.estimate;
    const SymbolClock clock{static_cast<double>(c.excerptFrom) + e.firstSymbolStart, e.symbolLength, e.usefulLength};
    v.edges = refineBurstEdges(c.head, c.headStart, c.tail, c.tailStart, b, rate, clock);
    // The symbols at the estimate's clock must show their guards: a stretch
    // whose estimate saw the end of the burst before and an interferer
    // after it passes the estimate, but its symbols do not.
    v.confirmed = v.edges.level >= kMinSymbolLevel;
  }
  return v;
}

// The rough edges of a closed stretch: when they show guards, the
// candidate to estimate from the middle of the burst; else its verdict.
// Depends on `k` alone.
std::variant<Candidate, Verdict> roughlyJudged(const Closed& k, double rate) {
  const DetectedBurst& b = k.burst;
  const BurstEdges rough = refineBurstEdges(k.excerpt, k.excerptStart, k.recent, k.recentStart, b, rate);
  // A stretch whose guard correlation at its lag does not stand above the
  // neighbouring lags' (FSK, speech-like noise, tones) costs no estimate.
  if (!(rough.level >= kMinGuardLevel)) {
    Verdict v;
    v.burst = b;
    return v;
  }
  Candidate c;
  c.burst = narrowedEnd(b, rough, rate);
  // The estimate from the middle of the burst as far as it was kept: its
  // first seconds may still hold the stretch the start was searched in,
  // or a preamble.
  const long long excerptCap = excerptCapOf(rate);
  const long long estimateLength = static_cast<long long>(std::llround(kScanEstimateSeconds * rate));
  const long long keptFrom = std::max(rough.start, k.excerptStart);
  const long long keptTo =
      std::min({rough.end, keptFrom + excerptCap, k.excerptStart + static_cast<long long>(k.excerpt.size())});
  const long long from = keptFrom + std::max(0LL, (keptTo - keptFrom - estimateLength) / 2);
  c.excerpt = copyOf(k.excerpt, k.excerptStart, from, std::min(keptTo, from + estimateLength), c.excerptFrom);
  const EdgeSpans spans = edgeSpansOf(c.burst, rate);
  c.head = copyOf(k.excerpt, k.excerptStart, spans.startFrom, spans.startTo, c.headStart);
  c.tail = copyOf(k.recent, k.recentStart, spans.endFrom, spans.endTo, c.tailStart);
  return c;
}

// A closed stretch on its way to its verdict: its rough edges still to
// find, the candidate they made, or the verdict they gave already.
using Judgement = std::variant<Closed, Candidate, Verdict>;

std::size_t bytesOf(const Judgement& j) {
  if (const auto* k = std::get_if<Closed>(&j)) return (k->excerpt.size() + k->recent.size()) * sizeof(double);
  if (const auto* c = std::get_if<Candidate>(&j)) {
    return (c->head.size() + c->tail.size() + c->excerpt.size()) * sizeof(double);
  }
  return 0;
}

Judgement afterRoughEdges(std::variant<Candidate, Verdict> r) {
  if (auto* c = std::get_if<Candidate>(&r)) return std::move(*c);
  return std::get<Verdict>(std::move(r));
}

// The verdict, whatever is left of the judgement to do.
Verdict finished(Judgement j, double rate) {
  if (const auto* k = std::get_if<Closed>(&j)) j = afterRoughEdges(roughlyJudged(*k, rate));
  if (const auto* c = std::get_if<Candidate>(&j)) return judge(*c, rate);
  return std::get<Verdict>(std::move(j));
}

// Closed stretches judged one after the other on a thread of its own, their
// verdicts handed back in the candidates' order. A few wait at most (the
// candidates of a stretch of speech-like noise come in a row); a further
// one waits for room, so that the samples held stay bounded (in count and
// in bytes: a long burst hands over tens of seconds).
class AsideJudge {
 public:
  explicit AsideJudge(double rate) : rate_(rate), thread_([this] { run(); }) {}
  ~AsideJudge() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  AsideJudge(const AsideJudge&) = delete;
  AsideJudge& operator=(const AsideJudge&) = delete;

  void submit(Judgement c) {
    const std::size_t bytes = bytesOf(c);
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] {
      return waiting_.empty() || (waiting_.size() < kMaxWaiting && waitingBytes_ + bytes <= kMaxWaitingBytes);
    });
    waitingBytes_ += bytes;
    waiting_.push_back(std::move(c));
    ++unfinished_;
    changed_.notify_all();
  }
  // The verdicts ready so far, in order; with `all`, every one submitted.
  // A judgement that threw (an estimate without memory) throws here, on the
  // scanning thread, as it would have there.
  std::vector<Verdict> take(bool all) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (all) changed_.wait(lock, [&] { return unfinished_ == 0; });
    if (failure_) std::rethrow_exception(failure_);
    std::vector<Verdict> out(std::make_move_iterator(done_.begin()), std::make_move_iterator(done_.end()));
    done_.clear();
    return out;
  }
  bool busy() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return unfinished_ > 0;
  }

 private:
  static constexpr std::size_t kMaxWaiting = 4;
  static constexpr std::size_t kMaxWaitingBytes = std::size_t{8} << 20;
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return closing_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      Judgement c = std::move(waiting_.front());
      waiting_.pop_front();
      waitingBytes_ -= bytesOf(c);
      changed_.notify_all();
      lock.unlock();
      Verdict v;
      std::exception_ptr failure;
      try {
        v = finished(std::move(c), rate_);
      } catch (...) {
        failure = std::current_exception();
      }
      lock.lock();
      if (failure && !failure_) failure_ = failure;
      if (!failure) done_.push_back(std::move(v));
      --unfinished_;
      changed_.notify_all();
    }
  }
  double rate_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Judgement> waiting_;
  std::size_t waitingBytes_ = 0;
  std::vector<Verdict> done_;
  std::size_t unfinished_ = 0;
  std::exception_ptr failure_;
  bool closing_ = false;
  std::thread thread_;
};

}  // namespace

ScanSummary scanStream(const std::string& name, SampleStream& stream, int workers,
                       const std::function<void(const nlohmann::json&)>& onBurst,
                       const std::function<void(long long)>& onProgress) {
  ScanSummary summary;
  const double rate = stream.rate();
  const int factor = stream.decimationFactor();
  const long long excerptCap = excerptCapOf(rate);
  // With two threads or more one of them judges the candidates (one at a
  // time) and, while it does, the detector's frames get the others: the
  // threads in use stay at `workers` (but for the rest of the detector's
  // pass in which a judgement starts). The verdicts are taken in the
  // candidates' order, so the output does not depend on the thread count.
  const bool judgeAside = workers >= 2;

  // The recent samples (for the end of a burst) and the excerpt of the open burst.
  std::vector<double> recent;
  long long recentStart = 0;
  std::vector<double> excerpt;
  long long excerptStart = 0;
  bool capturing = false;
  long long excerptRoom = 0;

  long long lastReportedEnd = 0;
  const auto report = [&](const Verdict& v) {
    if (!v.confirmed) {
      ++summary.rejected;
      return;
    }
    const DetectedBurst& b = v.burst;
    // Bursts reported do not overlap: a start searched back into the one
    // before ends there, and a stretch inside that one is not a burst again.
    const long long start = std::max(v.edges.start, lastReportedEnd), end = v.edges.end;
    // The estimate must have seen the stretch reported. A stretch the
    // detector opened again just after a burst (an interferer at its lag)
    // may hold that burst's end in its estimate and find its edges in the
    // interferer; when it starts inside the burst before, it is a burst of
    // its own only if the estimate saw mostly what comes after.
    const long long seen = std::min(end, v.excerptTo) - std::max(start, v.excerptFrom);
    const bool sequel = v.edges.start < lastReportedEnd && 2 * seen < v.excerptTo - v.excerptFrom;
    if (end - start < static_cast<long long>(kMinBurstSeconds * rate) || seen <= 0 || sequel) {
      ++summary.rejected;
      return;
    }
    lastReportedEnd = end;
    ++summary.bursts;
    nlohmann::json est = estimateJson(v.outcome, rate);
    nlohmann::json j;
    j["file"] = name;
    j["start"] = start * factor;
    j["end"] = end * factor;
    j["startSeconds"] = static_cast<double>(start) / rate;
    j["endSeconds"] = static_cast<double>(end) / rate;
    j["durationSeconds"] = static_cast<double>(end - start) / rate;
    j["samplingFrequency"] = stream.recordedRate();
    if (factor > 1) j["analysedSamplingFrequency"] = rate;
    // The waveform table's names when the estimate carries them.
    std::string label = "OFDM";
    if (est.contains("matches") && est["matches"].is_array() && !est["matches"].empty()) {
      const auto& first = est["matches"][0];
      if (first.is_object() && first.contains("name") && first["name"].is_string()) label = first["name"];
      j["matches"] = est["matches"];
    } else {
      j["matches"] = nlohmann::json::array();
    }
    j["label"] = label;
    // Both sides must agree: the detector's contrast over the chance
    // correlations and the estimate's own confidence.
    j["confidence"] = std::clamp((1.0 - 1.0 / std::max(1.0, b.contrast)) * 0.5 + 0.5 * v.outcome.estimate->confidence,
                                 0.0, 1.0);
    j["estimate"] = est["estimate"];
    j["detector"] = {{"usefulLength", b.lag}, {"level", b.level}, {"contrast", b.contrast}};
    onBurst(j);
  };
  std::unique_ptr<AsideJudge> aside;
  if (judgeAside) aside = std::make_unique<AsideJudge>(rate);
  const auto collect = [&](bool all) {
    if (!aside) return;
    for (const Verdict& v : aside->take(all)) report(v);
  };

  std::unique_ptr<BurstDetector> detector;
  const auto onOpen = [&](long long startFrom) {
    capturing = true;
    excerptStart = std::max(startFrom, recentStart);
    const auto from = static_cast<std::size_t>(excerptStart - recentStart);
    excerpt.assign(recent.begin() + static_cast<std::ptrdiff_t>(from), recent.end());
    // Room for the search before the burst, then the excerpt itself.
    excerptRoom = excerptCap + detector->historyNeeded();
  };
  const auto onClose = [&](const DetectedBurst& b) {
    capturing = false;
    Closed k;
    k.burst = b;
    // The excerpt as far as the start's edges and an estimate after them
    // may read it, and the recent samples from the earliest the end's edges may.
    const EdgeSpans reach = edgeSpansOfAnyNarrowing(b, rate);
    k.excerpt = copyOf(excerpt, excerptStart, excerptStart, reach.startTo + excerptCap, k.excerptStart);
    k.recent = copyOf(recent, recentStart, reach.endFrom, reach.endTo, k.recentStart);
    if (!judgeAside) {
      report(finished(std::move(k), rate));
      return;
    }
    // While the judging thread is busy, this one finds the rough edges: the
    // estimates queued there are the longer work, and the frames this
    // thread would compute meanwhile get the judging thread's share when it
    // is done. The verdicts come in the stretches' order either way.
    if (aside->busy()) {
      aside->submit(afterRoughEdges(roughlyJudged(k, rate)));
    } else {
      aside->submit(std::move(k));
    }
  };
  detector = std::make_unique<BurstDetector>(rate, workers, onOpen, onClose);
  const long long keep = detector->historyNeeded();

  std::vector<double> block;
  while (stream.next(block)) {
    if (block.empty()) continue;
    recent.insert(recent.end(), block.begin(), block.end());
    if (static_cast<long long>(recent.size()) > 2 * keep) {
      const auto drop = recent.size() - static_cast<std::size_t>(keep);
      recent.erase(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(drop));
      recentStart += static_cast<long long>(drop);
    }
    if (capturing && static_cast<long long>(excerpt.size()) < excerptRoom) {
      const auto room = static_cast<std::size_t>(excerptRoom - static_cast<long long>(excerpt.size()));
      excerpt.insert(excerpt.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(std::min(room, block.size())));
    }
    collect(false);
    if (aside) detector->setWorkers(aside->busy() ? workers - 1 : workers);
    detector->push(block);
    if (onProgress) onProgress(stream.framesRead());
  }
  detector->finish();
  collect(true);
  summary.samplesScanned = stream.framesRead();
  summary.secondsScanned = stream.recordedRate() > 0 ? static_cast<double>(summary.samplesScanned) / stream.recordedRate() : 0;
  summary.error = stream.error();
  return summary;
}

nlohmann::json summaryJson(const std::string& name, const ScanSummary& s, const SampleStream* stream) {
  nlohmann::json o;
  o["samplesScanned"] = s.samplesScanned;
  o["secondsScanned"] = s.secondsScanned;
  o["samplingFrequency"] = stream != nullptr ? nlohmann::json(stream->recordedRate()) : nlohmann::json(nullptr);
  o["bursts"] = s.bursts;
  o["rejected"] = s.rejected;
  o["complete"] = s.error.empty();
  o["error"] = s.error.empty() ? nlohmann::json(nullptr) : nlohmann::json(s.error);
  return {{"file", name}, {"summary", o}};
}

namespace {

// The progress line on a terminal: percent (when the length is known),
// hours scanned, bursts, speed.
class Progress {
 public:
  explicit Progress(bool on) : on_(on) {}
  void start(const std::string& name, const SampleStream& s) {
    name_ = name;
    stream_ = &s;
    began_ = nowSeconds();
    last_ = 0;
  }
  void update(long long frames, int bursts) {
    if (!on_) return;
    const double t = nowSeconds();
    if (t - last_ < 0.25) return;
    last_ = t;
    const double rate = stream_->recordedRate();
    const double seconds = rate > 0 ? static_cast<double>(frames) / rate : 0;
    const double speed = t > began_ ? seconds / (t - began_) : 0;
    char line[200];
    const auto total = stream_->announcedFrames();
    if (total && *total > 0) {
      std::snprintf(line, sizeof line, "\r%s: %5.1f %%  %.2f h scanned  %d burst%s  %.0fx real time\033[K",
                    name_.c_str(), 100.0 * static_cast<double>(frames) / static_cast<double>(*total), seconds / 3600,
                    bursts, bursts == 1 ? "" : "s", speed);
    } else {
      std::snprintf(line, sizeof line, "\r%s: %.2f h scanned  %d burst%s  %.0fx real time\033[K", name_.c_str(),
                    seconds / 3600, bursts, bursts == 1 ? "" : "s", speed);
    }
    std::fputs(line, stderr);
    std::fflush(stderr);
    shown_ = true;
  }
  void clear() {
    if (on_ && shown_) std::fputs("\r\033[K", stderr);
    shown_ = false;
  }

 private:
  bool on_;
  bool shown_ = false;
  std::string name_;
  const SampleStream* stream_ = nullptr;
  double began_ = 0, last_ = 0;
};

bool parsePositive(std::string_view text, double& out) {
  try {
    std::size_t used = 0;
    const double v = std::stod(std::string(text), &used);
    if (used != text.size() || !(v > 0) || !std::isfinite(v)) return false;
    out = v;
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

int runScan(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> files;
  bool sigmf = false, force = false;
  std::optional<RawFormat> raw;
  double rawRate = 0;
  int threads = workerCount();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (const std::optional<int> answered = answerCommonOption(kTool, arg, kUsage)) return *answered;
    const auto value = [&](std::string_view& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    std::string_view v;
    if (arg == "--sigmf") {
      sigmf = true;
    } else if (arg == "--force") {
      force = true;
    } else if (arg == "--raw") {
      if (!value(v)) return usageError(kTool, "--raw needs s16le or f32le", kUsage);
      if (v == "s16le") {
        raw = RawFormat::S16le;
      } else if (v == "f32le") {
        raw = RawFormat::F32le;
      } else {
        return usageError(kTool, "--raw takes s16le or f32le, not " + std::string(v), kUsage);
      }
    } else if (arg == "--rate") {
      if (!value(v) || !parsePositive(v, rawRate) || rawRate < kScanLowestRate || rawRate > kScanHighestRecordedRate) {
        return usageError(kTool, "--rate needs a sampling frequency from 1000 to 10000000 Hz", kUsage);
      }
    } else if (arg == "--threads") {
      double t = 0;
      if (!value(v) || !parsePositive(v, t) || t != std::floor(t) || t > 256) {
        return usageError(kTool, "--threads needs a whole number from 1 to 256", kUsage);
      }
      threads = static_cast<int>(t);
    } else if (arg == "-") {
      files.emplace_back(arg);
    } else if (arg.starts_with("-")) {
      return usageError(kTool, "unknown option " + std::string(arg), kUsage);
    } else {
      files.emplace_back(arg);
    }
  }
  if (files.empty()) return usageError(kTool, "no FILE given", kUsage);
  const bool anyStdin = std::count(files.begin(), files.end(), "-") > 0;
  if (anyStdin && (!raw || rawRate <= 0)) {
    return usageError(kTool, "reading standard input needs --raw FORMAT and --rate R", kUsage);
  }
  if (std::count(files.begin(), files.end(), "-") > 1) return usageError(kTool, "- may be given once", kUsage);
  if (!standardOutputOpen(kTool)) return 1;

  Progress progress(::isatty(STDERR_FILENO) == 1);
  int status = 0;
  for (const std::string& f : files) {
    std::string error;
    std::unique_ptr<SampleStream> stream =
        f == "-" ? SampleStream::openRaw(STDIN_FILENO, *raw, rawRate) : SampleStream::openFile(f, error);
    if (!stream) {
      std::cerr << kTool << ": " << f << ": " << error << "\n";
      ScanSummary none;
      none.error = error;
      if (!writeStandardOutput(kTool, summaryJson(f, none, nullptr).dump() + "\n")) return 1;
      status = 1;
      continue;
    }
    progress.start(f, *stream);
    std::vector<nlohmann::json> bursts;
    bool outputFailed = false;
    int found = 0;
    const ScanSummary s = scanStream(
        f, *stream, threads,
        [&](const nlohmann::json& j) {
          ++found;
          progress.clear();
          if (!outputFailed && !writeStandardOutput(kTool, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n")) {
            outputFailed = true;
          }
          if (sigmf) bursts.push_back(j);
        },
        [&](long long frames) { progress.update(frames, found); });
    progress.clear();
    if (outputFailed) return 1;
    if (!s.error.empty()) {
      std::cerr << kTool << ": " << f << ": " << s.error << " (scanned " << s.samplesScanned << " samples, "
                << s.secondsScanned << " s)\n";
      status = 1;
    }
    if (sigmf) {
      std::string why;
      if (f == "-") {
        std::cerr << kTool << ": no SigMF metadata for standard input\n";
      } else if (!writeSigmfFor(f, bursts, force, why)) {
        std::cerr << kTool << ": " << f << ": " << why << "\n";
        status = 1;
      }
    }
    if (!writeStandardOutput(kTool, summaryJson(f, s, stream.get()).dump() + "\n")) return 1;
  }
  return status;
}

}  // namespace ofdm
