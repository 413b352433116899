// The burst detector: frame correlations on worker threads, decisions in
// frame order, and the edge refinement on the samples kept around a burst.
//
// One frame's correlations at every lag come from one complex FFT of the
// frame (real part) packed with the samples before it (imaginary part), the
// product of the two spectra on the positive frequencies only, and one more
// FFT: the lag sums of the analytic signal, whose magnitude does not swing
// with the carrier frequencies the way the real signal's does, so that a
// fractional useful length still peaks at the nearest whole lag. The
// spectrum is tapered to nothing at 0 Hz and at half the rate: a DC offset
// or hum then correlates with nothing, and the lag sums of broadband noise
// fall off within a few lags instead of ringing with 1 / lag.
#include "estimate/burst_detector.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <tuple>
#include <utility>

#include "core/ordered_workers.h"
#include "estimate/fft.h"

namespace ofdm {

namespace {

using Complex = std::complex<double>;

constexpr double kPi = 3.141592653589793;
// Frames computed per parallel pass: some 4 MB of lag sums, so that the
// threads' start and join cost little beside the work.
constexpr std::size_t kChunkBytes = 4u << 20;
constexpr long long kMinChunkFrames = 64, kMaxChunkFrames = 1024;
constexpr double kTaperStartHz = 40.0;    // Hz from either band edge: weight 0 below ...
constexpr double kTaperEndHz = 240.0;     // ... rising to 1 here (raised cosine)
constexpr double kFlankShare = 0.2;       // a peak falls to half within this share of its lag ...
constexpr int kFlankExtra = 3;            // ... plus this many samples, on both sides
// Window lengths, in windows of kBurstWindowSeconds: the short one finds
// short bursts, the long ones weak correlations (the chance correlations of
// the other lags fall with the root of the length).
constexpr int kWindowFactors[] = {1, 2, 4};
constexpr double kOpenContrast = 1.7;     // opening: the peak over every other lag, at least
constexpr double kOpenLevel = 0.02;       // opening: the normalised correlation, at least
// The guard is at most 0.7 of the useful part (a symbol of 1.7 useful
// lengths), so the guard correlation of an OFDM signal stays below 0.41;
// higher correlations are tones and FSK, whose phase runs on across lags.
constexpr double kMaxLevel = 0.45;
// A repetition of whole symbols is left out of a peak's comparison only
// when it stands above every other lag (but the guards') by this much.
constexpr double kRepetitionContrast = kOpenContrast;
constexpr double kRepetitionSlack = 1.5;  // the guards' level over the repetition's, at most this times its share
constexpr double kKeepContrast = 1.35;    // a burst lasts while its lag keeps this contrast ...
constexpr double kKeepLevel = 0.015;      // ... and this level
constexpr int kConfirmFrames = 4;         // frames in a row with the same peak to open
constexpr double kLagTolerance = 0.02;    // relative: the same lag, frame to frame
constexpr int kRecomputeFrames = 256;     // the sliding sum is added anew every so many frames
constexpr double kStartMargin = 1.0;      // s searched before the first window that saw a burst
constexpr double kEndBefore = 0.5;        // s searched before the last window that saw it
constexpr double kEndAfter = 1.0;         // s searched after that window
constexpr double kEdgeReach = 3.0;        // s the edge refinement reads inside a burst beyond its rough bounds

// Weight of FFT bin k of m at `rate`: the raised-cosine taper at both band edges.
double taper(std::size_t k, std::size_t m, double rate) {
  const double f = static_cast<double>(k) * rate / static_cast<double>(m);
  const double edge = std::min(f, rate / 2 - f);  // Hz from the nearer band edge
  if (edge <= kTaperStartHz) return 0.0;
  if (edge >= kTaperEndHz) return 1.0;
  return 0.5 - 0.5 * std::cos(kPi * (edge - kTaperStartHz) / (kTaperEndHz - kTaperStartHz));
}

// The smallest size of the form odd times 2^j that holds n points, over the
// odd factors given.
std::size_t smallestOnLadder(std::size_t n, std::initializer_list<std::size_t> odds) {
  std::size_t best = 0;
  for (std::size_t odd : odds) {
    std::size_t m = odd;
    while (m < n) m *= 2;
    if (best == 0 || m < best) best = m;
  }
  return best;
}

// The transform size of a frame and its history, n samples: the smallest
// 2^j or 5 2^j that holds it. FFTW's estimated single-precision plans run
// these fastest here at every rate's size (1024 points, 8000 Hz: 1.0 to 1.5
// us against 1.6 to 2.1 for 864; 5120, 48000 Hz: 12 against 14 to 16 for 5000).
std::size_t frameFftSize(std::size_t n) { return smallestOnLadder(n, {1, 5}); }

// The frames' transforms, in single precision: a frame's lag sums are kept
// as floats anyway, and its two transforms are most of the detector's work
// (in double precision twice the time). One in-place plan of the size, run
// on each worker's own buffer (FFTW runs one plan on several arrays at once
// when they share its alignment, as fftwf_alloc_complex's do); its planner
// is not thread-safe, so plans are made and destroyed under a lock.
std::mutex& floatPlannerMutex() {
  static std::mutex m;
  return m;
}

class FrameTransforms {
 public:
  FrameTransforms(std::size_t size, int buffers) : size_(size) {
    const std::lock_guard<std::mutex> lock(floatPlannerMutex());
    for (int b = 0; b < buffers; ++b) {
      auto* p = fftwf_alloc_complex(size);
      if (p == nullptr) {
        release();
        throw std::bad_alloc();
      }
      buffers_.push_back(p);
    }
    plan_ = fftwf_plan_dft_1d(static_cast<int>(size), buffers_[0], buffers_[0], FFTW_FORWARD, FFTW_ESTIMATE);
    if (plan_ == nullptr) {
      release();
      throw std::bad_alloc();
    }
  }
  ~FrameTransforms() {
    const std::lock_guard<std::mutex> lock(floatPlannerMutex());
    release();
  }
  FrameTransforms(const FrameTransforms&) = delete;
  FrameTransforms& operator=(const FrameTransforms&) = delete;

  std::size_t size() const { return size_; }
  int buffers() const { return static_cast<int>(buffers_.size()); }
  std::complex<float>* data(int slot) {
    return reinterpret_cast<std::complex<float>*>(buffers_[static_cast<std::size_t>(slot)]);
  }
  void forward(int slot) {
    auto* b = buffers_[static_cast<std::size_t>(slot)];
    fftwf_execute_dft(plan_, b, b);
  }

 private:
  void release() {
    if (plan_ != nullptr) fftwf_destroy_plan(plan_);
    plan_ = nullptr;
    for (auto* p : buffers_) fftwf_free(p);
    buffers_.clear();
  }
  std::size_t size_;
  std::vector<fftwf_complex*> buffers_;
  fftwf_plan plan_ = nullptr;
};

struct Peak {
  bool valid = false;  // a true peak: it falls to half on both sides
  int lag = 0;
  double level = 0;
  double other = 0;  // the highest level of the lags outside the peak's lobe
  int otherLag = 0;
};

// The half-width of the lobe of a peak at rho[i] (index into rho): the
// larger of the distances at which it falls below half on either side,
// within its reach; 0 when it does not fall on both sides.
int lobeWidth(const std::vector<double>& rho, int first, int i) {
  const int n = static_cast<int>(rho.size());
  const double level = rho[i];
  const int reach = static_cast<int>(kFlankShare * (i + first)) + kFlankExtra;
  int left = -1, right = -1;
  for (int d = 1; d <= reach && i - d >= 0; ++d) {
    if (rho[i - d] < level / 2) {
      left = d;
      break;
    }
  }
  for (int d = 1; d <= reach && i + d < n; ++d) {
    if (rho[i + d] < level / 2) {
      right = d;
      break;
    }
  }
  return left > 0 && right > 0 ? std::max(left, right) : 0;
}

// Whether lag `repeat` is a whole number P >= 2 of symbols of a signal of
// useful length `useful`: repeat = P T, T = useful + guard, with a guard of
// useful / 64 to useful / 2 (and at least a sample). A symbol that comes
// back every P symbols (a pilot symbol) correlates whole at that lag, a
// share 1 / P of the signal, where the guards correlate with a share
// guard / T at the useful length: with pilots every 4th or 5th symbol and
// guards of a fifth the repetition is as strong as the guards or stronger.
// `ratio`, the guards' level over the repetition's, can then be at most
// P guard / T (less when echoes blur the guards), with some slack for the
// chance correlations: that rules out the many P and guards that fit the
// lags alone.
bool wholeSymbolRepetition(int useful, int repeat, double ratio) {
  const double lowGuard = std::max(1.0, useful / 64.0) - 0.5, highGuard = useful / 2.0 + 0.5;
  for (int p = 2; p * (useful + lowGuard) <= repeat; ++p) {
    const double symbol = static_cast<double>(repeat) / p, guard = symbol - useful;
    if (guard >= lowGuard && guard <= highGuard && ratio <= kRepetitionSlack * p * guard / symbol) return true;
  }
  return false;
}

// The largest of some lags' levels and the first index that has it.
struct LargestLag {
  double value = 0;
  int index = 0;
};

// Raises `m` to the largest of rho[from, to) above it, at the first index
// holding that value: what `if (rho[i] > m.value) m = {rho[i], i}` over the
// stretch gives, NaN included (never taken), in four independent lanes and
// a second pass for the index, as the levels are searched for every lag of
// every frame.
void raiseLargest(const double* rho, int from, int to, LargestLag& m) {
  if (from >= to) return;
  double lane[4] = {m.value, m.value, m.value, m.value};
  int i = from;
  for (; i + 4 <= to; i += 4) {
    for (int k = 0; k < 4; ++k) lane[k] = rho[i + k] > lane[k] ? rho[i + k] : lane[k];
  }
  double largest = m.value;
  for (double v : lane) largest = v > largest ? v : largest;
  for (; i < to; ++i) largest = rho[i] > largest ? rho[i] : largest;
  if (!(largest > m.value)) return;
  for (int j = from; j < to; ++j) {
    if (rho[j] == largest) {
      m = {largest, j};
      return;
    }
  }
}

// The peak of rho[lo..hi] (indices into rho, which starts at lag `first`)
// and the strongest lag from `otherFrom` up outside its lobe. Lags below
// the searched ones only show the peak's flank: the band's own correlation
// near lag 0 reaches into them. A sharp peak of its own at a whole number
// of the peak's symbols does not count against it (a pilot symbol's
// repetition): the lag of the strongest such one is left out with its lobe.
Peak findPeak(const std::vector<double>& rho, int first, int lo, int hi, int otherFrom) {
  Peak p;
  const int n = static_cast<int>(rho.size());
  LargestLag top{rho[lo - first], lo - first};
  raiseLargest(rho.data(), lo - first + 1, hi - first + 1, top);
  const int best = top.index;
  p.lag = best + first;
  p.level = rho[best];
  if (p.level <= 0) return p;
  const int reach = static_cast<int>(kFlankShare * p.lag) + kFlankExtra;
  const int width = lobeWidth(rho, first, best);
  p.valid = width > 0;
  const int exclusion = 2 * (p.valid ? width : reach) + 2;
  // The band's own correlation falls off from lag 0 as one over the lag
  // (a narrow band of 1 kHz still holds 0.09 at 3.5 ms), the size of a
  // guard correlation: the other lags are taken from half the peak's lag up.
  otherFrom = std::max(otherFrom, p.lag / 2);
  // The lags from otherFrom on but the peak's lobe and [skipFrom, skipTo],
  // stretch by stretch in order.
  const auto strongestOther = [&](int skipFrom, int skipTo) {
    LargestLag other{0.0, -first};
    std::pair<int, int> gaps[2] = {{best - exclusion, best + exclusion + 1}, {skipFrom, skipTo + 1}};
    if (gaps[1].first < gaps[0].first) std::swap(gaps[0], gaps[1]);
    int at = otherFrom - first;
    for (const auto& [gapFrom, gapTo] : gaps) {
      if (gapFrom >= gapTo) continue;
      raiseLargest(rho.data(), at, std::min(gapFrom, n), other);
      at = std::max(at, gapTo);
    }
    raiseLargest(rho.data(), at, n, other);
    p.other = other.value;
    p.otherLag = other.index + first;
  };
  strongestOther(0, -1);
  // Only a peak's top has a repetition: at the lowest lags searched the
  // band's own correlation falling off from lag 0 is no peak.
  const bool peakTop = best > 0 && rho[best] >= rho[best - 1] && (best + 1 >= n || rho[best] >= rho[best + 1]);
  // Looked at only where it can decide: a peak too weak to keep a burst,
  // or one that opens a burst anyway, is left as it is.
  const bool undecided = p.level >= kKeepLevel && p.other > 0 && p.level < kOpenContrast * p.other;
  if (p.valid && peakTop && undecided) {
    const int o = p.otherLag - first;
    // The strongest other lag is the top of its own peak (not a flank of
    // one left out): its lobe is whole symbols' repetition or not.
    const bool top = (o == 0 || rho[o] >= rho[o - 1]) && (o + 1 >= n || rho[o] >= rho[o + 1]);
    const int w = top ? lobeWidth(rho, first, o) : 0;
    if (w > 0 && wholeSymbolRepetition(p.lag, p.otherLag, p.level / p.other)) {
      // Left out only when it stands out itself, as a pilot's repetition
      // does: coloured noise has sharp maxima at many lags, none above the rest.
      const Peak kept = p;
      strongestOther(o - 2 * w - 2, o + 2 * w + 2);
      if (!(kept.other >= kRepetitionContrast * p.other)) {
        p.other = kept.other;
        p.otherLag = kept.otherLag;
      }
    }
  }
  return p;
}

double contrastOf(const Peak& p) { return p.other > 0 ? p.level / p.other : 1e9; }

}  // namespace

// Per thread: the FFT and the taper; the chunk's frames.
struct BurstDetector::Work {
  std::unique_ptr<FrameTransforms> ffts;
  std::vector<double> weights;
  std::vector<FrameCorrelation> frames;
};

BurstDetector::BurstDetector(double samplingFrequency, int workers, std::function<void(long long)> onOpen,
                             std::function<void(const DetectedBurst&)> onClose)
    : rate_(samplingFrequency),
      workers_(std::max(1, workers)),
      onOpen_(std::move(onOpen)),
      onClose_(std::move(onClose)),
      work_(new Work) {
  frame_ = std::max(1, static_cast<int>(std::lround(kBurstFrameSeconds * rate_)));
  minLag_ = std::max(2, static_cast<int>(std::floor(kBurstMinUsefulMs * 1e-3 * rate_)));
  maxLag_ = std::max(minLag_ + 1, static_cast<int>(std::ceil(kBurstMaxUsefulMs * 1e-3 * rate_)));
  firstLag_ = std::max(1, static_cast<int>((1.0 - kFlankShare) * minLag_) - kFlankExtra - 1);
  lastLag_ = static_cast<int>(std::ceil((1.0 + kFlankShare) * maxLag_)) + kFlankExtra + 1;
  windowFrames_ = std::max(1, static_cast<int>(std::lround(kBurstWindowSeconds / kBurstFrameSeconds)));
  holdFrames_ = std::max(1, static_cast<int>(std::lround(kBurstHoldSeconds / kBurstFrameSeconds)));
  confirmFrames_ = kConfirmFrames;

  const std::size_t m = frameFftSize(static_cast<std::size_t>(frame_ + lastLag_));
  work_->ffts = std::make_unique<FrameTransforms>(m, workers_);
  work_->weights.resize(m);
  for (std::size_t k = 0; k < m; ++k) work_->weights[k] = taper(k, m, rate_);
  const std::size_t lags = static_cast<std::size_t>(lastLag_ - firstLag_ + 1);
  chunkFrames_ = std::clamp(static_cast<long long>(kChunkBytes / (lags * sizeof(std::complex<float>))), kMinChunkFrames,
                            kMaxChunkFrames);
  for (int factor : kWindowFactors) {
    Scale sc;
    sc.frames = windowFrames_ * factor;
    sc.sum.assign(lags, 0.0);
    scales_.push_back(std::move(sc));
  }
  // One more than the longest window: the newest frame goes in before the
  // one leaving that window comes out.
  ring_.resize(static_cast<std::size_t>(scales_.back().frames) + 1);
  for (auto& f : ring_) f.lags.assign(lags, {0.0f, 0.0f});
  sum_.assign(lags, 0.0);
  rho_.assign(lags, 0.0);
  work_->frames.resize(static_cast<std::size_t>(chunkFrames_));
  for (auto& f : work_->frames) f.lags.assign(lags, {0.0f, 0.0f});
}

BurstDetector::~BurstDetector() { delete work_; }

void BurstDetector::setWorkers(int workers) { workers_ = std::clamp(workers, 1, work_->ffts->buffers()); }

long long BurstDetector::historyNeeded() const {
  const long long frames = chunkFrames_ + 2 + holdFrames_ + scales_.back().frames + confirmFrames_;
  return frames * frame_ + static_cast<long long>(std::ceil((kStartMargin + kEndAfter + 2 * kEdgeReach) * rate_)) +
         2 * lastLag_;
}

void BurstDetector::push(std::span<const double> samples) {
  pending_.insert(pending_.end(), samples.begin(), samples.end());
  total_ += static_cast<long long>(samples.size());
  while ((total_ - nextFrame_ * frame_) / frame_ >= chunkFrames_) runChunk(false);
}

void BurstDetector::finish() {
  while ((total_ - nextFrame_ * frame_) / frame_ > 0) runChunk(true);
  if (open_) closeBurst();
  pending_.clear();
}

void BurstDetector::runChunk(bool) {
  const long long count = std::min<long long>(chunkFrames_, (total_ - nextFrame_ * frame_) / frame_);
  const long long first = nextFrame_;
  const std::size_t m = work_->ffts->size();
  const auto sampleAt = [this](long long index) {
    return index < pendingStart_ ? 0.0 : pending_[static_cast<std::size_t>(index - pendingStart_)];
  };
  const auto compute = [&](long long i, int slot) {
    FrameTransforms& fft = *work_->ffts;
    FrameCorrelation& out = work_->frames[static_cast<std::size_t>(i)];
    const long long start = (first + i) * frame_;  // first sample of the frame
    const long long from = start - lastLag_;       // first sample of the history
    const int span = frame_ + lastLag_;
    using Single = std::complex<float>;
    Single* d = fft.data(slot);
    if (from >= pendingStart_) {
      // The whole history is held (every frame but the stream's first few):
      // straight loops over it.
      const double* x = pending_.data() + (from - pendingStart_);
      double mean = 0;
      for (int j = 0; j < span; ++j) mean += x[j];
      mean /= span;
      for (int j = 0; j < frame_; ++j) {
        d[static_cast<std::size_t>(j)] =
            Single(static_cast<float>(x[lastLag_ + j] - mean), static_cast<float>(x[j] - mean));
      }
      for (int j = frame_; j < span; ++j)
        d[static_cast<std::size_t>(j)] = Single(0.0f, static_cast<float>(x[j] - mean));
      for (std::size_t j = static_cast<std::size_t>(span); j < m; ++j) d[j] = 0.0f;
    } else {
      double mean = 0;
      for (int j = 0; j < span; ++j) mean += sampleAt(from + j);
      mean /= span;
      for (std::size_t j = 0; j < m; ++j) {
        const double b = static_cast<int>(j) < span ? sampleAt(from + static_cast<long long>(j)) - mean : 0.0;
        const double a = static_cast<int>(j) < frame_ ? sampleAt(start + static_cast<long long>(j)) - mean : 0.0;
        d[j] = Single(static_cast<float>(a), static_cast<float>(b));
      }
    }
    fft.forward(slot);
    // A (frame) and B (history) from the packed spectrum; the product on
    // the positive frequencies, where the analytic signal lives.
    d[0] = 0.0f;
    // With x = d[k] and y = conj(d[m - k]): a = (x + y) / 2, b = (x - y) / 2i,
    // and the product 4 w a conj(b), written out in real arithmetic (the
    // values are finite: std::complex's checks for infinities only cost).
    const double* weights = work_->weights.data();
    for (std::size_t k = 1; k <= m / 2; ++k) {
      const double xr = d[k].real(), xi = d[k].imag();
      const double yr = d[m - k].real(), yi = -d[m - k].imag();
      const double ar = 0.5 * (xr + yr), ai = 0.5 * (xi + yi);
      const double br = 0.5 * (xi - yi), bi = -0.5 * (xr - yr);
      const double w = 2 * k == m ? 0.0 : weights[k];
      const double cr = 4.0 * w * ar, ci = 4.0 * w * ai;
      d[k] = Single(static_cast<float>(cr * br + ci * bi), static_cast<float>(ci * br - cr * bi));
      d[m - k] = 0.0f;
    }
    fft.forward(slot);
    // d[j] / m: sum over the frame of z[n] z*[n - (lastLag - j)].
    const double scale = 1.0 / static_cast<double>(m);
    out.energy = static_cast<double>(d[static_cast<std::size_t>(lastLag_)].real()) * scale;
    for (int lag = firstLag_; lag <= lastLag_; ++lag) {
      const Single v = d[static_cast<std::size_t>(lastLag_ - lag)];
      out.lags[static_cast<std::size_t>(lag - firstLag_)] = {static_cast<float>(v.real() * scale),
                                                             static_cast<float>(v.imag() * scale)};
    }
  };
  runOrdered(
      count, std::min<int>(workers_, static_cast<int>(count)), compute, [](long long) { return true; },
      [&](long long i) { decide(first + i, work_->frames[static_cast<std::size_t>(i)]); });
  nextFrame_ += count;
  // Keep the history the next frame needs.
  const long long keepFrom = std::max(0LL, nextFrame_ * frame_ - lastLag_);
  if (keepFrom > pendingStart_) {
    const auto drop = static_cast<std::size_t>(keepFrom - pendingStart_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(drop));
    pendingStart_ = keepFrom;
  }
}

void BurstDetector::decide(long long fi, FrameCorrelation& fc) {
  const std::size_t lags = sum_.size();
  const int ringFrames = static_cast<int>(ring_.size());
  // The sliding sums: one per window length, the longest over the whole ring.
  FrameCorrelation& slot = ring_[static_cast<std::size_t>(fi % ringFrames)];
  slot.lags.swap(fc.lags);
  std::swap(slot.energy, fc.energy);
  ++framesSeen_;
  for (std::size_t s = 0; s < scales_.size(); ++s) {
    Scale& sc = scales_[s];
    if (fi % kRecomputeFrames == 0) {
      std::fill(sc.sum.begin(), sc.sum.end(), 0.0);
      sc.energy = 0;
      for (long long f = std::max(0LL, fi - sc.frames + 1); f <= fi; ++f) {
        const FrameCorrelation& r = ring_[static_cast<std::size_t>(f % ringFrames)];
        for (std::size_t j = 0; j < lags; ++j) sc.sum[j] += Complex(r.lags[j].real(), r.lags[j].imag());
        sc.energy += r.energy;
      }
      continue;
    }
    for (std::size_t j = 0; j < lags; ++j) sc.sum[j] += Complex(slot.lags[j].real(), slot.lags[j].imag());
    sc.energy += slot.energy;
    if (fi - sc.frames >= 0) {
      const FrameCorrelation& old = ring_[static_cast<std::size_t>((fi - sc.frames) % ringFrames)];
      for (std::size_t j = 0; j < lags; ++j) sc.sum[j] -= Complex(old.lags[j].real(), old.lags[j].imag());
      sc.energy -= old.energy;
    }
  }
  const long long windowEnd = (fi + 1) * frame_;
  const auto tolerance = [](int lag) { return std::max(2, static_cast<int>(kLagTolerance * lag)); };
  const int openLag = open_ ? static_cast<int>(std::lround(current_.lag)) : -1;

  int openingScale = -1;
  Peak opening;
  bool keep = false;
  int keepScale = -1;
  Peak kept;
  for (std::size_t s = 0; s < scales_.size(); ++s) {
    const Scale& sc = scales_[s];
    if (framesSeen_ < std::min<long long>(sc.frames, scales_[0].frames)) continue;
    if (framesSeen_ < sc.frames && s > 0) continue;
    if (!(sc.energy > 1e-9)) continue;  // silence (or nothing but hum) decides nothing
    // The magnitude by its square root: std::abs guards against overflow
    // with hypot, which costs more than all the rest of the decision. The
    // square roots in vector registers (this file is built without errno
    // for math functions; the sum of two squares is never negative).
    const double inverse = 1.0 / sc.energy;
    const Complex* sum = sc.sum.data();
    double* rho = rho_.data();
    for (std::size_t j = 0; j < lags; ++j) {
      const double re = sum[j].real(), im = sum[j].imag();
      rho[j] = std::sqrt(re * re + im * im) * inverse;
    }
    const Peak global = findPeak(rho_, firstLag_, minLag_, maxLag_, minLag_);
    const bool sameAsOpen = open_ && std::abs(global.lag - openLag) <= tolerance(openLag);
    if (openingScale < 0 && !sameAsOpen && global.valid && global.level >= kOpenLevel && global.level <= kMaxLevel &&
        contrastOf(global) >= kOpenContrast) {
      openingScale = static_cast<int>(s);
      opening = global;
    }
    if (open_ && !keep) {
      const int tol = tolerance(openLag);
      const Peak here =
          findPeak(rho_, firstLag_, std::max(minLag_, openLag - tol), std::min(maxLag_, openLag + tol), minLag_);
      if (here.level >= kKeepLevel && here.level <= kMaxLevel && contrastOf(here) >= kKeepContrast) {
        keep = true;
        keepScale = static_cast<int>(s);
        kept = here;
      }
    }
  }

  // A candidate for a new burst: the same peak for confirmFrames_ frames.
  bool confirmed = false;
  if (openingScale >= 0) {
    if (candidateLag_ >= 0 && std::abs(opening.lag - candidateLag_) <= tolerance(candidateLag_)) {
      ++candidateFrames_;
    } else {
      candidateLag_ = opening.lag;
      candidateFrames_ = 1;
      candidateStart_ = windowEnd - static_cast<long long>(scales_[static_cast<std::size_t>(openingScale)].frames) * frame_;
    }
    confirmed = candidateFrames_ >= confirmFrames_;
  } else {
    candidateLag_ = -1;
    candidateFrames_ = 0;
  }

  if (open_) {
    if (keep) {
      missedFrames_ = 0;
      lastGoodWindowStart_ = windowEnd - static_cast<long long>(scales_[static_cast<std::size_t>(keepScale)].frames) * frame_;
      lastGoodWindowEnd_ = windowEnd;
      if (kept.level > current_.level) {
        current_.level = kept.level;
        current_.contrast = contrastOf(kept);
      }
    } else {
      ++missedFrames_;
    }
    // Another waveform took over, or the burst has been gone for the hold time.
    if (confirmed || missedFrames_ > holdFrames_) closeBurst();
  }

  if (!open_ && confirmed) {
    open_ = true;
    current_ = DetectedBurst{};
    // The start is searched from well before the first window that saw the
    // burst: at a low SNR the windows see it late, and a stretch at another
    // lag (a sub-multiple of this one) may have been held open over its start.
    current_.startFrom =
        std::max(0LL, candidateStart_ - static_cast<long long>(std::lround((kStartMargin + kEdgeReach) * rate_)));
    current_.startTo = std::max(current_.startFrom + 1, windowEnd);
    current_.lag = opening.lag;
    current_.level = opening.level;
    current_.contrast = contrastOf(opening);
    lastGoodWindowStart_ = candidateStart_;
    lastGoodWindowEnd_ = windowEnd;
    missedFrames_ = 0;
    candidateLag_ = -1;
    candidateFrames_ = 0;
    if (onOpen_) onOpen_(current_.startFrom);
  }
}

void BurstDetector::closeBurst() {
  const long long lastWindowStart = lastGoodWindowStart_;
  const long long lastWindowEnd = lastGoodWindowEnd_;
  current_.endFrom = std::max(current_.startFrom + 1,
                              lastWindowStart - static_cast<long long>(std::lround(kEndBefore * rate_)));
  current_.endTo = std::min(total_, lastWindowEnd + static_cast<long long>(std::lround(kEndAfter * rate_)));
  current_.endTo = std::max(current_.endTo, current_.endFrom);
  open_ = false;
  if (onClose_) onClose_(current_);
}

// ---------------------------------------------------------------------------
// Edge refinement.
//
// At the burst's one lag L the lag product q[n] = z[n] z*[n - L] of the
// analytic signal has a mean along the burst's phase inside the burst and
// none outside. Its sum over a short sliding window (a few symbols), over
// the window's power, is the local guard correlation; the edges are where
// it falls to half its level inside the burst, walking out from a stretch
// known to be inside until it has stayed below for a while (so that a
// dip does not end the burst early and an interferer further out is never
// reached). That crossing, to the grid of the window centres, is refined to
// the sample by the cumulated excess of q over half the level within one
// window of it. Tones, FSK and speech-like noise also correlate at L, but
// alike at other lags and at every sample of a symbol: the strongest
// correlation at two reference lags is taken off the window's.
//
// Once the estimate has confirmed a burst, its symbol clock is known, and
// the edges come from the symbols themselves: one guard correlation per
// symbol (the guard's less the rest of the symbol's, so that whatever
// correlates alike all through the symbol counts nothing), and each edge
// at the change point of that sequence between its level inside the burst
// and the noise's. At 5 dB a symbol's figure is noisy, but a change point
// over tens of symbols lands on the edge symbol or within a few of it,
// where a window of 0.2 s over the same products barely stands above its
// own noise; and a fade or an interferer only costs the symbols it covers.
// Within a few symbols of that change point a step in the symbols' power,
// far steadier per symbol than the guards' figure, places the edge when
// there is one.

namespace {

constexpr double kEdgeWindowSeconds = 0.2;   // s, the sliding window, at least ...
constexpr double kEdgeWindowSymbols = 6.0;   // ... this many symbols
constexpr double kEdgeStepSeconds = 0.005;   // s between window centres
constexpr double kEdgeHoldSeconds = 0.5;     // s: a walk ends at a fall below half the level ...
constexpr double kEdgeInsideBefore = 0.5;    // s before startTo (after endFrom) taken as inside
constexpr double kEdgeInsideAfter = 1.0;     // s after startTo (before endFrom) taken as inside
constexpr double kEdgeRegionExtra = kEdgeReach - kEdgeInsideAfter;  // s the regions reach beyond those
// s the end's region reaches back further: a coloured interferer right after
// a burst can keep it open for the longest window and the hold, so that the
// detector's last window lies that far beyond the true end.
constexpr double kEndOvershoot = 4.0 + kBurstHoldSeconds;
constexpr double kReferenceLags[] = {0.8, 1.25};  // the reference lags, in lags
constexpr double kEdgeAboveShare = 0.2;      // ... and has at most this share of the centres after it above half
constexpr double kEdgeAnchorShare = 0.75;    // a walk starts where the correlation reaches this share of the level

// The transform size for an edge region of n samples: the smallest of
// 2^j times 1, 3, 5, 9 or 15 that holds it (at most a quarter more). The
// regions come in every length, and planning a transform of a new size
// costs several times running it (some 5 ms against 1 for 80 000 points);
// on this ladder a whole scan meets a handful of sizes, whose plans are kept.
std::size_t regionFftSize(std::size_t n) { return smallestOnLadder(n, {1, 3, 5, 9, 15}); }

// The analytic signal of x, tapered at both band edges as the detector's.
std::vector<Complex> taperedAnalytic(std::span<const double> x, double rate) {
  const std::size_t n = x.size();
  ComplexFft fft(regionFftSize(std::max<std::size_t>(n, 2)));
  const std::size_t m = fft.size();
  double mean = 0;
  for (double v : x) mean += v;
  mean /= static_cast<double>(std::max<std::size_t>(n, 1));
  auto d = fft.data();
  for (std::size_t i = 0; i < m; ++i) d[i] = i < n ? Complex(x[i] - mean, 0.0) : Complex(0.0, 0.0);
  fft.forward();
  d[0] = 0.0;
  for (std::size_t k = 1; k < m; ++k) d[k] = 2 * k < m ? d[k] * (2.0 * taper(k, m, rate)) : Complex(0.0, 0.0);
  fft.backward();
  std::vector<Complex> z(n);
  for (std::size_t i = 0; i < n; ++i) z[i] = d[i] / static_cast<double>(m);
  return z;
}

// One stretch of the stream around an edge, and its figures per product.
struct EdgeRegion {
  long long first = 0;  // stream index of z[0]
  std::vector<Complex> z;
  int lead = 0;  // products start at z[lead]: every lag used has its history
  // Prefix sums over products lead.. (index 0 = nothing summed).
  std::vector<double> raw, power;  // Re(q phase), power
  // The reference lags' prefix sums where the windows of a grid of centres
  // begin and end (refFrom[k][i] at product i step, refTo[k][i] at i step
  // + window): the windows' sums are all that is read of them.
  std::vector<Complex> refFrom[2], refTo[2];
  bool empty() const { return z.size() <= static_cast<std::size_t>(lead) + 1; }
  long long productFirst() const { return first + lead; }
  long long productEnd() const { return first + static_cast<long long>(z.size()); }
};

EdgeRegion edgeRegion(std::span<const double> s, long long offset, long long from, long long to, int lead,
                      double rate) {
  EdgeRegion r;
  r.lead = lead;
  const long long a = std::max(offset, from - lead);
  const long long b = std::min(offset + static_cast<long long>(s.size()), to);
  r.first = a;
  if (b - a > lead + 1) {
    r.z = taperedAnalytic(s.subspan(static_cast<std::size_t>(a - offset), static_cast<std::size_t>(b - a)), rate);
  }
  return r;
}

// The sums over a region's products of z[n] z*[n - lag] at every lag of
// [lo, hi] (hi <= lead), in one pass over z: each lag's terms are added in
// the order of a loop of its own, so each sum is that loop's, but the lags'
// additions no longer wait on one another. The products are written out in
// real arithmetic (finite values: std::complex's checks for infinities
// would only cost).
std::vector<Complex> lagSums(const EdgeRegion& r, int lo, int hi) {
  const auto count = static_cast<std::size_t>(hi - lo + 1);
  std::vector<double> re(count, 0.0), im(count, 0.0);
  const Complex* z = r.z.data();
  for (std::size_t n = static_cast<std::size_t>(r.lead); n < r.z.size(); ++n) {
    const double zr = z[n].real(), zi = z[n].imag();
    const Complex* w = z + (n - static_cast<std::size_t>(hi));  // w[d] = z[n - (hi - d)]
    for (std::size_t d = 0; d < count; ++d) {
      const double wr = w[d].real(), wi = w[d].imag();
      re[d] += zr * wr + zi * wi;
      im[d] += zi * wr - zr * wi;
    }
  }
  std::vector<Complex> sums(count);
  for (std::size_t d = 0; d < count; ++d) sums[count - 1 - d] = Complex(re[d], im[d]);  // sums[lag - lo]
  return sums;
}

// The prefix sums of a region at `lag`: the products along `phase` and
// their power; with a window (samples) and a step, the reference lags'
// products where the windows of windowGrid(window, step) begin and end.
void sumProducts(EdgeRegion& r, int lag, Complex phase, int window = 0, int step = 1) {
  const std::size_t count = r.z.size() - static_cast<std::size_t>(r.lead);
  r.raw.assign(count + 1, 0.0);
  r.power.assign(count + 1, 0.0);
  const auto w = static_cast<std::size_t>(std::max(window, 0));
  const auto st = static_cast<std::size_t>(std::max(step, 1));
  const std::size_t centres = window > 0 && count >= w ? (count - w) / st + 1 : 0;
  int refLag[2];
  for (int k = 0; k < 2; ++k) {
    refLag[k] = std::min(r.lead, static_cast<int>(std::lround(kReferenceLags[k] * lag)));
    r.refFrom[k].assign(centres, 0.0);
    r.refTo[k].assign(centres, 0.0);
  }
  Complex ref[2] = {0.0, 0.0};
  // The next prefix index at which a window begins (i st) and ends (i st + w).
  std::size_t nextFrom = st, nextFromIndex = 1, nextTo = w, nextToIndex = 0;
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t i = j + static_cast<std::size_t>(r.lead);
    const double v = (r.z[i] * std::conj(r.z[i - static_cast<std::size_t>(lag)]) * phase).real();
    r.raw[j + 1] = r.raw[j] + v;
    r.power[j + 1] = r.power[j] + 0.5 * (std::norm(r.z[i]) + std::norm(r.z[i - static_cast<std::size_t>(lag)]));
    if (centres == 0) continue;
    for (int k = 0; k < 2; ++k) ref[k] = ref[k] + r.z[i] * std::conj(r.z[i - static_cast<std::size_t>(refLag[k])]);
    if (j + 1 == nextFrom) {
      if (nextFromIndex < centres) {
        for (int k = 0; k < 2; ++k) r.refFrom[k][nextFromIndex] = ref[k];
      }
      ++nextFromIndex;
      nextFrom += st;
    }
    if (j + 1 == nextTo) {
      if (nextToIndex < centres) {
        for (int k = 0; k < 2; ++k) r.refTo[k][nextToIndex] = ref[k];
      }
      ++nextToIndex;
      nextTo += st;
    }
  }
}

// The window metric on a grid of centres.
struct Grid {
  long long first = 0;  // stream index of the first centre
  int step = 1;
  std::vector<double> m;    // the guard correlation less the reference lags'
  std::vector<double> raw;  // the unweighted correlation, for the cumulated excess
  long long at(std::size_t k) const { return first + static_cast<long long>(k) * step; }
};

Grid windowGrid(const EdgeRegion& r, int window, int step) {
  Grid g;
  g.step = step;
  const long long half = window / 2;
  g.first = r.productFirst() + half;
  for (long long n = g.first; n + (window - half) <= r.productEnd(); n += step) {
    const auto a = static_cast<std::size_t>(n - half - r.productFirst());
    const auto b = a + static_cast<std::size_t>(window);
    const double p = r.power[b] - r.power[a];
    if (!(p > 0)) {
      g.m.push_back(0.0);
      g.raw.push_back(0.0);
      continue;
    }
    const std::size_t centre = g.m.size();
    double v = r.raw[b] - r.raw[a];
    v -= std::max(std::abs(r.refTo[0][centre] - r.refFrom[0][centre]),
                  std::abs(r.refTo[1][centre] - r.refFrom[1][centre]));
    g.m.push_back(v / p);
    g.raw.push_back((r.raw[b] - r.raw[a]) / p);
  }
  return g;
}

double medianOf(std::vector<double> v) {
  if (v.empty()) return 0.0;
  const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
  std::nth_element(v.begin(), mid, v.end());
  return *mid;
}

// The grid indices of [from, to), clipped.
std::pair<std::size_t, std::size_t> gridRange(const Grid& g, long long from, long long to) {
  const auto index = [&](long long n) {
    const long long k = (n - g.first + g.step - 1) / g.step;
    return static_cast<std::size_t>(std::clamp<long long>(k, 0, static_cast<long long>(g.m.size())));
  };
  return {index(from), std::max(index(from), index(to))};
}

// Walks from grid index `anchor` in direction `dir` (-1 or +1) to the
// first fall below `half` after which the metric stays mostly below for
// `hold` centres (a coloured interferer's correlation swings across half
// now and then; a burst's does not fall below it for long); the stream
// index of that crossing, interpolated between centres, or the grid's end.
double walk(const Grid& g, std::size_t anchor, int dir, double half, int hold) {
  const long long size = static_cast<long long>(g.m.size());
  long long last = static_cast<long long>(anchor);  // the last centre at or above half
  for (long long k = last + dir; k >= 0 && k < size; k += dir) {
    if (g.m[static_cast<std::size_t>(k)] >= half) {
      last = k;
      continue;
    }
    if (k != last + dir) continue;  // not a fall
    int above = 0, seen = 0;
    for (long long j = k; j >= 0 && j < size && seen < hold; j += dir, ++seen) {
      above += g.m[static_cast<std::size_t>(j)] >= half;
    }
    if (above <= kEdgeAboveShare * seen) break;
  }
  const long long next = last + dir;
  if (next < 0 || next >= size) return static_cast<double>(g.at(static_cast<std::size_t>(last)));
  const double a = g.m[static_cast<std::size_t>(last)], b = g.m[static_cast<std::size_t>(next)];
  const double share = a > b ? std::clamp((a - half) / (a - b), 0.0, 1.0) : 0.0;
  return static_cast<double>(g.at(static_cast<std::size_t>(last))) + share * dir * g.step;
}

// The sample edge near `rough`: the lowest (start) or highest (end) point of
// the cumulated excess of the products over `k` times their power within
// `reach` of it. Returns the burst's first sample (start) or the sample
// after its last (end).
long long cumulatedEdge(const EdgeRegion& r, double rough, int reach, double k, bool start, int lag) {
  const long long a = std::max(r.productFirst(), static_cast<long long>(std::floor(rough)) - reach);
  const long long b = std::min(r.productEnd(), static_cast<long long>(std::ceil(rough)) + reach);
  if (b <= a) return std::llround(rough);
  const std::vector<double>& c = r.raw;
  double d = 0, low = 0, high = 0;
  long long lowAt = a, highAt = a;
  for (long long n = a; n < b; ++n) {
    const std::size_t j = static_cast<std::size_t>(n - r.productFirst());
    d += (c[j + 1] - c[j]) - k * (r.power[j + 1] - r.power[j]);
    if (d <= low) {
      low = d;
      lowAt = n + 1;
    }
    if (d > high) {
      high = d;
      highAt = n + 1;
    }
  }
  return start ? lowAt - lag : highAt;
}


// With the symbol clock. -----------------------------------------------------

constexpr double kClockSlack = 2.0;    // samples: the guards' position known this well near the clock's stretch ...
constexpr double kClockDrift = 0.02;   // ... and to this much more per symbol further out
constexpr double kClockNoise = 1.0;    // samples: the spread of a guards' position folded over a second or so
// The estimate's symbol length is trusted to this (samples per symbol) when
// the guards' positions near the edges pull it elsewhere: over a short
// baseline they cannot tell it better.
constexpr double kClockSlopeSpread = 0.005;
// A fold near the clock's prediction counts when it holds at least this
// share of the best fold anywhere; else the clock does not hold there (an
// estimate made partly outside the burst) and the fold is taken alone.
constexpr double kClockAgreement = 0.5;
// The symbol lengths tried around the estimate's: this share either side,
// in steps that move the guards by a quarter over the stretch folded (at
// least this many samples).
constexpr double kClockLengthReach = 0.006;
constexpr double kClockStepFloor = 0.02;
// The estimate's length holds when the best fold lies within this many
// steps of it.
constexpr double kClockLengthSteps = 1.5;
constexpr int kClockFineSteps = 5;  // the best length found again in this many steps per coarse step
// A run of symbols found at the first clock is measured again when it
// holds at least this many symbols, in blocks of this many.
constexpr std::size_t kRefitSymbols = 8;
constexpr double kRefitBlockSymbols = 32;

// The guards' position over [from, to) of a region and the phase of their
// correlation: the stream index near the middle of the stretch at which a
// symbol's guard products begin, from the fold of the complex products at
// the symbol length `t` (each symbol's over its power, so that a loud
// interferer in part of the stretch does not outweigh the burst), the
// guard's sum less the rest's share, so that a tone or FSK, whose products
// are alike all through the symbol (and whose phase at the lag can be any),
// sums to nothing. Searched within `tolerance` of `predicted` when the fold
// agrees with the clock there. Position NaN when the stretch holds too few
// products.
struct GuardFit {
  double position = std::numeric_limits<double>::quiet_NaN();
  Complex phase = 1.0;  // |phase| = 1: Re(q phase) is the guards' correlation
  double strength = 0;  // the fold's magnitude there (per stretch: comparable between symbol lengths)
  bool clocked = false;  // found near the prediction
};

// The lag products of a stretch of a region and their power, computed once
// for the folds at several symbol lengths.
struct Products {
  long long first = 0;  // stream index of q[0]
  std::vector<Complex> q;
  std::vector<double> power;
  long long end() const { return first + static_cast<long long>(q.size()); }
};

Products productsOf(const EdgeRegion& r, int lag, long long from, long long to) {
  Products pr;
  const long long a = std::max(from, r.productFirst()), b = std::min(to, r.productEnd());
  pr.first = a;
  for (long long n = a; n < b; ++n) {
    const auto i = static_cast<std::size_t>(n - r.first);
    const Complex x = r.z[i], y = r.z[i - static_cast<std::size_t>(lag)];
    pr.q.push_back(x * std::conj(y));
    pr.power.push_back(0.5 * (std::norm(x) + std::norm(y)));
  }
  return pr;
}

GuardFit guardPosition(const Products& pr, int lag, long long from, long long to, double t, double predicted,
                       double tolerance) {
  GuardFit fit;
  const int bins = static_cast<int>(std::ceil(t));
  const int guard = std::max(1, static_cast<int>(std::floor(t - lag)));
  const long long a = std::max(from, pr.first), b = std::min(to, pr.end());
  if (b - a < 2LL * bins) return fit;
  std::vector<Complex> f(static_cast<std::size_t>(bins), 0.0), part(static_cast<std::size_t>(bins), 0.0);
  double power = 0;
  long long segmentStart = a;
  double x = std::fmod(static_cast<double>(a), t);  // the position within the symbol, kept without fmod
  for (long long n = a; n < b; ++n) {
    const auto j = static_cast<std::size_t>(n - pr.first);
    part[static_cast<std::size_t>(std::min(bins - 1, static_cast<int>(x)))] += pr.q[j];
    power += pr.power[j];
    x += 1.0;
    if (x >= t) x -= t;
    if (n + 1 - segmentStart >= bins || n + 1 == b) {
      if (power > 0) {
        const double inverse = 1.0 / power;
        for (std::size_t k = 0; k < part.size(); ++k) f[k] += part[k] * inverse;
      }
      std::fill(part.begin(), part.end(), Complex(0.0));
      power = 0;
      segmentStart = n + 1;
    }
  }
  Complex all = 0.0;
  for (const Complex& v : f) all += v;
  const double rest = static_cast<double>(guard) / (bins - guard);
  double expected = std::fmod(predicted, t);
  if (expected < 0) expected += t;
  double best = -1, near = -1;
  int bestAt = 0, nearAt = -1;
  Complex bestSum = 0.0, nearSum = 0.0;
  Complex sum = 0.0;
  for (int j = 0; j < guard; ++j) sum += f[static_cast<std::size_t>(j % bins)];
  for (int s = 0; s < bins; ++s) {
    if (s > 0) sum += f[static_cast<std::size_t>((s + guard - 1) % bins)] - f[static_cast<std::size_t>(s - 1)];
    const Complex g = (1.0 + rest) * sum - rest * all;
    const double m = std::abs(g);
    if (m > best) {
      best = m;
      bestAt = s;
      bestSum = g;
    }
    double off = std::fabs(s - expected);
    off = std::min(off, t - off);
    if (off <= tolerance && m > near) {
      near = m;
      nearAt = s;
      nearSum = g;
    }
  }
  const bool clocked = nearAt >= 0 && near >= kClockAgreement * best;
  const int at = clocked ? nearAt : bestAt;
  const Complex g = clocked ? nearSum : bestSum;
  fit.clocked = clocked;
  fit.strength = std::abs(g);
  if (std::abs(g) > 0) fit.phase = std::conj(g) / std::abs(g);
  // The stream index nearest the middle with that phase.
  const double middle = 0.5 * static_cast<double>(a + b);
  fit.position = at + std::round((middle - at) / t) * t;
  return fit;
}

// The symbol length near `t` at which the products fold best: within
// `reach` samples of it, in steps that move the guards by a quarter over
// the stretch, and then five times finer around the best. `onGrid` tells
// whether the best lay within kClockLengthSteps steps of `t`.
double bestLength(const Products& pr, int lag, double t, double reach, bool& onGrid) {
  const double span = static_cast<double>(pr.q.size());
  const double guard = std::max(1.0, t - lag);
  const double step = std::max(kClockStepFloor, guard * t / (4 * std::max(span, t)));
  const int steps = std::max(1, static_cast<int>(std::ceil(reach / step)));
  double best = 0, bestT = t;
  const auto tryLength = [&](double u) {
    const GuardFit f = guardPosition(pr, lag, pr.first, pr.end(), u, 0, -1);
    if (f.strength > best) {
      best = f.strength;
      bestT = u;
    }
  };
  for (int j = -steps; j <= steps; ++j) tryLength(t + j * step);
  onGrid = std::fabs(bestT - t) < kClockLengthSteps * step;
  const double coarse = bestT;
  for (int j = -kClockFineSteps; j <= kClockFineSteps; ++j) {
    if (j != 0) tryLength(coarse + j * step / kClockFineSteps);
  }
  return bestT;
}

// The symbol length and the guards' position found again over a run of
// the burst's symbols: the guards' position in each block of symbols,
// near where the current clock puts it, and a straight line through them
// (over seconds of symbols the length comes out to a few thousandths of a
// sample). Then the fold over the whole run at that clock, for the phase.
GuardFit refitClock(const Products& pr, int lag, double& t, double position) {
  const double guard = std::max(1.0, t - lag);
  const long long block = std::llround(kRefitBlockSymbols * t);
  double n = 0, sk = 0, sr = 0, skk = 0, skr = 0;
  for (long long a = pr.first; a + block <= pr.end(); a += block) {
    const GuardFit f = guardPosition(pr, lag, a, a + block, t, position, guard / 2);
    if (!f.clocked || std::isnan(f.position)) continue;
    const double k = std::round((f.position - position) / t);
    const double r = f.position - position - k * t;
    n += 1;
    sk += k;
    sr += r;
    skk += k * k;
    skr += k * r;
  }
  if (n >= 2 && n * skk - sk * sk > 0) {
    const double slope = (n * skr - sk * sr) / (n * skk - sk * sk);
    position += (sr - slope * sk) / n;
    t += slope;
  } else if (n >= 1) {
    position += sr / n;
  }
  return guardPosition(pr, lag, pr.first, pr.end(), t, position, kClockSlack);
}

// The guard correlation of each whole symbol of a region, its guard
// products taken at the symbol clock: the correlation coefficient of the
// guard with the end of the useful part less that of the rest of the
// symbol at the same lag. Each is normalised by its own power, so that the
// figure of a burst's symbol does not swing with how much of the symbol's
// power its guard happens to carry, and a loud interferer weighs no more
// than noise does; a signal correlating alike all through the symbol (a
// tone, FSK, speech-like noise) comes out near 0, as noise does, and a
// fade lowers the figure only as far as the burst sinks into the noise.
struct SymbolSequence {
  double first = 0;  // stream index of symbol 0's first guard product
  double symbol = 0;
  std::vector<double> c;
  // The first sample of symbol k (its guard's) and the sample after it.
  long long startOf(std::size_t k, int lag) const {
    return std::llround(first + static_cast<double>(k) * symbol) - lag;
  }
  long long endOf(std::size_t k, int lag) const { return startOf(k, lag) + std::llround(symbol); }
};

SymbolSequence symbolSequence(EdgeRegion& r, int lag, Complex phase, double guardAt, double symbol) {
  sumProducts(r, lag, phase);
  SymbolSequence q;
  q.symbol = symbol;
  const int guard = std::max(1, static_cast<int>(std::floor(symbol - lag)));
  q.first = guardAt + std::ceil((static_cast<double>(r.productFirst()) - guardAt) / symbol) * symbol;
  for (double g = q.first; std::llround(g + symbol) <= r.productEnd(); g += symbol) {
    const auto a = static_cast<std::size_t>(std::llround(g) - r.productFirst());
    const auto b = static_cast<std::size_t>(std::llround(g + symbol) - r.productFirst());
    const std::size_t m = a + static_cast<std::size_t>(guard);
    const double pg = r.power[m] - r.power[a], pr = r.power[b] - r.power[m];
    const double guardShare = pg > 0 ? (r.raw[m] - r.raw[a]) / pg : 0.0;
    const double restShare = pr > 0 ? (r.raw[b] - r.raw[m]) / pr : 0.0;
    q.c.push_back(guardShare - restShare);
  }
  return q;
}

// The stretch of symbols [from, to) whose figures less `mid` sum to the
// most: with `mid` between the guards' level inside the burst and the
// noise's (0), the likeliest split into burst and no burst, on either side.
// A fade inside the burst costs its symbols' share but does not end the
// stretch when the burst goes on after it for as long.
std::pair<std::size_t, std::size_t> strongestRun(const std::vector<double>& c, double mid) {
  double sum = 0, best = 0;
  std::size_t from = 0, bestFrom = 0, bestTo = 0;
  for (std::size_t k = 0; k < c.size(); ++k) {
    if (sum <= 0) {
      sum = 0;
      from = k;
    }
    sum += c[k] - mid;
    if (sum > best) {
      best = sum;
      bestFrom = from;
      bestTo = k + 1;
    }
  }
  return {bestFrom, bestTo};
}

struct ClockedSide {
  EdgeRegion* r = nullptr;
  long long insideFrom = 0, insideTo = 0;
  Products inside;                                             // the products of the stretch inside
  double position = std::numeric_limits<double>::quiet_NaN();  // guards' position found near the inside stretch ...
  Complex phase = 1.0;                                         // ... and their correlation's phase
  SymbolSequence seq;
  double level = 0;  // the median of seq over the inside stretch
};

// The edge symbol found again from the symbols' power near it. At a few dB
// a symbol's guard figure is noisy enough that a few noise symbols beyond
// the edge can lengthen the run (or a few weak burst symbols shorten it);
// the power over a whole symbol is far steadier (some 0.5 dB), and a burst
// raises it by its SNR. Around `edge` (the first symbol of the run for a
// start, the one after it for an end), the split between symbols at which
// the mean log power of the symbols on the burst's side stands highest above
// that of the ones beyond, in units of its own standard error, is taken
// when the step is clear in both: an interferer louder than the burst next
// to it, a fade or speech at its level leave no such step, and the guards'
// edge stands.
constexpr int kPowerReachSymbols = 8;    // splits tried this many symbols either side of the guards' edge
constexpr int kPowerSideSymbols = 6;     // symbols compared on either side of a split
constexpr double kPowerStepDb = 1.5;     // dB, the smallest step taken ...
constexpr double kPowerStepScore = 6.0;  // ... and its size over its standard error, at least

std::size_t powerStep(const ClockedSide& sd, int lag, std::size_t edge, bool start) {
  const EdgeRegion& r = *sd.r;
  const std::size_t count = sd.seq.c.size();
  // dB per symbol; NaN where the symbol is not wholly in the region.
  std::vector<double> db(count, std::numeric_limits<double>::quiet_NaN());
  const long long lo = static_cast<long long>(edge) - kPowerReachSymbols - kPowerSideSymbols;
  const long long hi = static_cast<long long>(edge) + kPowerReachSymbols + kPowerSideSymbols;
  for (long long k = std::max(0LL, lo); k < std::min(static_cast<long long>(count), hi); ++k) {
    const long long a = sd.seq.startOf(static_cast<std::size_t>(k), lag) - r.first;
    const long long b = sd.seq.endOf(static_cast<std::size_t>(k), lag) - r.first;
    if (a < 0 || b > static_cast<long long>(r.z.size()) || b <= a) continue;
    double p = 0;
    for (long long n = a; n < b; ++n) p += std::norm(r.z[static_cast<std::size_t>(n)]);
    if (p > 0) db[static_cast<std::size_t>(k)] = 10 * std::log10(p / static_cast<double>(b - a));
  }
  const auto stats = [&](long long from, long long to, double& mean, double& var) {
    if (from < 0 || to > static_cast<long long>(count)) return false;
    double s = 0, ss = 0;
    for (long long k = from; k < to; ++k) {
      const double v = db[static_cast<std::size_t>(k)];
      if (std::isnan(v)) return false;
      s += v;
      ss += v * v;
    }
    const double n = static_cast<double>(to - from);
    mean = s / n;
    var = std::max(0.0, ss / n - mean * mean) * n / (n - 1);
    return true;
  };
  std::size_t best = edge;
  double bestScore = kPowerStepScore;
  for (long long e = static_cast<long long>(edge) - kPowerReachSymbols;
       e <= static_cast<long long>(edge) + kPowerReachSymbols; ++e) {
    double mb = 0, vb = 0, ma = 0, va = 0;  // before and after the split
    if (!stats(e - kPowerSideSymbols, e, mb, vb) || !stats(e, e + kPowerSideSymbols, ma, va)) continue;
    const double step = start ? ma - mb : mb - ma;  // dB, burst side over the other
    const double se = std::sqrt((vb + va) / kPowerSideSymbols);
    const double score = se > 0 ? step / se : 0.0;
    if (step >= kPowerStepDb && score > bestScore) {
      bestScore = score;
      best = static_cast<std::size_t>(e);
    }
  }
  return best;
}

// The edges from the symbols: the guards' positions near each edge and the
// clock's own tied by one symbol length (a straight line, its slope held
// near the estimate's), each region's symbol sequence at that clock, and
// each edge the end of the strongest run of symbols above half the level
// inside, moved to a clear step in the symbols' power near it. `sides`
// holds one region (a short burst: both edges from it) or two (start, end).
BurstEdges clockedEdges(std::vector<ClockedSide>& sides, int lag, const SymbolClock& clock,
                        BurstEdges out) {
  const double t0 = clock.symbol;
  const double origin = clock.symbolStart + lag;  // the clock's guard products begin here
  // Per side, the symbol length first: the estimate's, unless a fold over
  // the stretch inside at another length near it stands well above (an
  // estimate of a few seconds can miss the length by a few tenths of a
  // percent, which over a second of symbols smears the guards away); the
  // clock's position then does not hold either.
  std::vector<double> lengths(sides.size(), t0);
  bool clockHolds = false;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    ClockedSide& sd = sides[i];
    sd.inside = productsOf(*sd.r, lag, sd.insideFrom, sd.insideTo);
    bool onGrid = false;
    const double t = bestLength(sd.inside, lag, t0, kClockLengthReach * t0, onGrid);
    if (onGrid) {
      clockHolds = true;
    } else {
      lengths[i] = t;
    }
  }
  // Where the estimate's length holds on one side, it holds on the other: a
  // side whose stretch lies partly outside the burst (an interferer there)
  // folds best at some other length by chance.
  if (clockHolds) std::fill(lengths.begin(), lengths.end(), t0);
  // The positions near the clock as offsets from its grid at their symbol
  // index, for the sides whose length is the clock's.
  double sk = 0, sr = 0, skk = 0, skr = 0, n = 1;  // the clock's own point (0, 0)
  for (std::size_t i = 0; i < sides.size(); ++i) {
    ClockedSide& sd = sides[i];
    const double middle = 0.5 * static_cast<double>(sd.insideFrom + sd.insideTo);
    const double k = std::round((middle - origin) / t0);
    const bool onClock = lengths[i] == t0;
    const GuardFit fit = guardPosition(sd.inside, lag, sd.insideFrom, sd.insideTo, lengths[i], origin + k * t0,
                                       onClock ? kClockSlack + kClockDrift * std::fabs(k) : -1.0);
    sd.position = fit.position;
    sd.phase = fit.phase;
    if (std::isnan(sd.position) || !fit.clocked) continue;
    const double ki = std::round((sd.position - origin) / t0);
    const double ri = sd.position - origin - ki * t0;
    sk += ki;
    sr += ri;
    skk += ki * ki;
    skr += ki * ri;
    n += 1;
  }
  // Least squares for offset a and slope b of the residuals, b drawn to 0 by
  // the estimate's own accuracy.
  const double ridge = (kClockNoise * kClockNoise) / (kClockSlopeSpread * kClockSlopeSpread);
  const double det = n * (skk + ridge) - sk * sk;
  const double slope = det > 0 ? (n * skr - sk * sr) / det : 0.0;
  for (double& l : lengths) {
    if (l == t0) l = t0 + slope;
  }
  double level = 0;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    ClockedSide& sd = sides[i];
    if (std::isnan(sd.position)) continue;
    // Each region at its length through its own position: the line only
    // carries the length, each fold its region's phase.
    const double t = lengths[i];
    sd.seq = symbolSequence(*sd.r, lag, sd.phase, std::fmod(sd.position, t), t);
    std::vector<double> in;
    for (std::size_t k = 0; k < sd.seq.c.size(); ++k) {
      if (sd.seq.startOf(k, lag) >= sd.insideFrom && sd.seq.endOf(k, lag) <= sd.insideTo) in.push_back(sd.seq.c[k]);
    }
    sd.level = medianOf(std::move(in));
    level = std::max(level, sd.level);
  }
  if (!(level > 0)) return out;
  // The runs at half that level; then each side's length and guards'
  // position found again over its run, all burst and a baseline of up to
  // seconds (the length to a few thousandths of a sample), and the run
  // found again at half the run's own level.
  std::vector<std::pair<std::size_t, std::size_t>> runs(sides.size());
  for (std::size_t i = 0; i < sides.size(); ++i) {
    if (!sides[i].seq.c.empty()) runs[i] = strongestRun(sides[i].seq.c, 0.5 * level);
  }
  double runLevel = 0;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    ClockedSide& sd = sides[i];
    const auto [from, to] = runs[i];
    if (to < from + kRefitSymbols) continue;
    const long long a = sd.seq.startOf(from, lag) + lag, b = sd.seq.endOf(to - 1, lag) + lag;
    double t = lengths[i];
    const GuardFit fit = refitClock(productsOf(*sd.r, lag, a, b), lag, t, sd.position);
    if (std::isnan(fit.position)) continue;
    sd.position = fit.position;
    sd.phase = fit.phase;
    lengths[i] = t;
    sd.seq = symbolSequence(*sd.r, lag, sd.phase, std::fmod(sd.position, t), t);
    std::vector<double> in;
    for (std::size_t k = 0; k < sd.seq.c.size(); ++k) {
      if (sd.seq.startOf(k, lag) + lag >= a && sd.seq.endOf(k, lag) + lag <= b) in.push_back(sd.seq.c[k]);
    }
    runLevel = std::max(runLevel, medianOf(std::move(in)));
  }
  if (runLevel > 0) level = runLevel;
  out.level = level;
  const double mid = 0.5 * level;
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const ClockedSide& sd = sides[i];
    if (sd.seq.c.empty()) continue;
    auto [from, to] = strongestRun(sd.seq.c, mid);
    if (to <= from) continue;
    from = powerStep(sd, lag, from, true);
    to = powerStep(sd, lag, to, false);
    if (to <= from) continue;
    if (i == 0) out.start = sd.seq.startOf(from, lag);
    if (i + 1 == sides.size()) out.end = sd.seq.endOf(to - 1, lag);
  }
  return out;
}

}  // namespace

DetectedBurst narrowedEnd(const DetectedBurst& burst, const BurstEdges& rough, double samplingFrequency) {
  const auto sec = [&](double s) { return static_cast<long long>(std::llround(s * samplingFrequency)); };
  DetectedBurst b = burst;
  if (rough.end <= rough.start) return b;
  // The stretch taken as inside then ends at the rough end (never later than
  // the detector's); the end is still searched up to the detector's bound,
  // as a fade can end the rough search early.
  b.endFrom = std::clamp(rough.end - sec(kEdgeInsideBefore), b.startTo, std::max(b.startTo, b.endFrom));
  return b;
}

EdgeSpans edgeSpansOf(const DetectedBurst& burst, double samplingFrequency) {
  const double rate = samplingFrequency;
  const int roughLag = std::max(1, static_cast<int>(std::lround(burst.lag)));
  const int tol = std::max(2, static_cast<int>(kLagTolerance * roughLag) + 1);
  const int lead = static_cast<int>(std::ceil(kReferenceLags[1] * (roughLag + tol))) + 1;
  const auto sec = [&](double s) { return static_cast<long long>(std::llround(s * rate)); };
  const long long insideA = burst.startTo + sec(kEdgeInsideAfter), insideB = burst.endFrom - sec(kEdgeInsideAfter);
  EdgeSpans e;
  e.startFrom = burst.startFrom - lead;
  if (insideA >= insideB) {
    e.startTo = burst.endTo;
    e.endFrom = e.endTo = burst.endTo;
  } else {
    e.startTo = insideA + sec(kEdgeRegionExtra);
    e.endFrom = insideB - sec(kEdgeRegionExtra + kEndOvershoot) - lead;
    e.endTo = burst.endTo;
  }
  return e;
}

EdgeSpans edgeSpansOfAnyNarrowing(const DetectedBurst& burst, double samplingFrequency) {
  const auto sec = [&](double s) { return static_cast<long long>(std::llround(s * samplingFrequency)); };
  EdgeSpans e = edgeSpansOf(burst, samplingFrequency);
  const long long inside = sec(kEdgeInsideAfter);
  // Regions that meet stay met: narrowedEnd only lowers endFrom.
  if (burst.startTo + inside >= burst.endFrom - inside) return e;
  // The rough end lies in the end's region, so endFrom comes down to no
  // less than this. From there up, the regions meet as long as endFrom is
  // within two insides of startTo (the start's then reaches the detector's
  // end), and the end's starts earliest at the first endFrom above.
  const long long lowest = std::max(burst.startTo, e.endFrom - sec(kEdgeInsideBefore));
  if (lowest <= burst.startTo + 2 * inside) e.startTo = std::max(e.startTo, burst.endTo);
  DetectedBurst low = burst;
  low.endFrom = std::max(lowest, burst.startTo + 2 * inside + 1);
  e.endFrom = std::min(e.endFrom, edgeSpansOf(low, samplingFrequency).endFrom);
  return e;
}

BurstEdges refineBurstEdges(std::span<const double> startSamples, long long startOffset,
                            std::span<const double> endSamples, long long endOffset, const DetectedBurst& burst,
                            double samplingFrequency, const SymbolClock& clock) {
  const double rate = samplingFrequency;
  BurstEdges out{burst.startFrom, burst.endTo, 0.0};
  const int roughLag = std::max(1, static_cast<int>(std::lround(burst.lag)));
  const int tol = std::max(2, static_cast<int>(kLagTolerance * roughLag) + 1);
  const int lead = static_cast<int>(std::ceil(kReferenceLags[1] * (roughLag + tol))) + 1;
  const auto sec = [&](double s) { return static_cast<long long>(std::llround(s * rate)); };
  const long long insideA = burst.startTo + sec(kEdgeInsideAfter), insideB = burst.endFrom - sec(kEdgeInsideAfter);
  const bool joint = insideA >= insideB;
  EdgeRegion a = edgeRegion(startSamples, startOffset, burst.startFrom,
                            joint ? burst.endTo : insideA + sec(kEdgeRegionExtra), lead, rate);
  EdgeRegion b = joint ? EdgeRegion{}
                       : edgeRegion(endSamples, endOffset, insideB - sec(kEdgeRegionExtra + kEndOvershoot),
                                    burst.endTo, lead, rate);
  if (a.empty() && b.empty()) return out;

  // The whole lag with the strongest correlation near the detector's, and
  // the phase of that correlation.
  int lag = roughLag;
  Complex best = 0.0;
  const int lowLag = std::max(1, roughLag - tol), highLag = roughLag + tol;
  const std::vector<Complex> sumsA = a.empty() ? std::vector<Complex>{} : lagSums(a, lowLag, highLag);
  const std::vector<Complex> sumsB = b.empty() ? std::vector<Complex>{} : lagSums(b, lowLag, highLag);
  for (int l = lowLag; l <= highLag; ++l) {
    const auto i = static_cast<std::size_t>(l - lowLag);
    const Complex c = (a.empty() ? Complex(0.0) : sumsA[i]) + (b.empty() ? Complex(0.0) : sumsB[i]);
    if (std::abs(c) > std::abs(best)) {
      best = c;
      lag = l;
    }
  }
  const Complex phase = std::abs(best) > 0 ? std::conj(best) / std::abs(best) : Complex(1.0, 0.0);
  if (clock.symbol > clock.useful + 1 && clock.useful >= 1) {
    // The lag is the estimate's: an interferer in the regions (FSK, whose
    // products are strong at every lag) can pull the strongest lag sum off it.
    lag = static_cast<int>(std::lround(clock.useful));
    std::vector<ClockedSide> sides;
    const auto side = [](EdgeRegion* r, long long from, long long to) {
      ClockedSide sd;
      sd.r = r;
      sd.insideFrom = from;
      sd.insideTo = to;
      return sd;
    };
    if (joint) {
      sides.push_back(side(&a, std::min(burst.startTo, burst.endFrom) - sec(kEdgeInsideBefore),
                       std::max(burst.startTo, burst.endFrom) + sec(kEdgeInsideBefore)));
    } else {
      sides.push_back(side(&a, burst.startTo - sec(kEdgeInsideBefore), insideA));
      sides.push_back(side(&b, insideB, burst.endFrom + sec(kEdgeInsideBefore)));
    }
    std::erase_if(sides, [](const ClockedSide& sd) { return sd.r->empty(); });
    if (!sides.empty()) out = clockedEdges(sides, lag, clock, out);
    out.start = std::max(out.start, burst.startFrom);
    out.end = std::clamp(out.end, out.start + 1, std::max(out.start + 1, burst.endTo));
    return out;
  }
  const int window = static_cast<int>(std::max(kEdgeWindowSeconds * rate, kEdgeWindowSymbols * 1.25 * lag));
  const int step = std::max(1, static_cast<int>(std::lround(kEdgeStepSeconds * rate)));
  const int hold = std::max(1, static_cast<int>(std::lround(kEdgeHoldSeconds / kEdgeStepSeconds)));

  // Per region: the grid, and the level over the stretch taken as inside
  // the burst (the detector's bounds can lie outside it when an interferer
  // held the burst open: the walks then start from where the correlation
  // is found at the burst's level).
  struct Side {
    EdgeRegion* r = nullptr;
    Grid g;
    std::size_t from = 0, to = 0;  // grid indices of the stretch inside
    double level = 0, rawLevel = 0;
  };
  const auto prepare = [&](EdgeRegion& r, long long insideFrom, long long insideTo) {
    Side sd;
    sd.r = &r;
    if (r.empty()) return sd;
    sumProducts(r, lag, phase, window, step);
    sd.g = windowGrid(r, window, step);
    if (sd.g.m.empty()) return sd;
    std::tie(sd.from, sd.to) = gridRange(sd.g, insideFrom, insideTo);
    if (sd.from >= sd.to) return sd;
    const auto part = [&](const std::vector<double>& v) {
      return medianOf(std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(sd.from),
                                          v.begin() + static_cast<std::ptrdiff_t>(sd.to)));
    };
    sd.level = part(sd.g.m);
    sd.rawLevel = part(sd.g.raw);
    return sd;
  };
  Side sa, sb;
  if (joint) {
    // A short burst: inside is around the end of the window that opened it
    // and the start of the last that kept it.
    const long long inFrom = std::min(burst.startTo, burst.endFrom) - sec(kEdgeInsideBefore);
    const long long inTo = std::max(burst.startTo, burst.endFrom) + sec(kEdgeInsideBefore);
    sa = prepare(a, inFrom, inTo);
  } else {
    sa = prepare(a, burst.startTo - sec(kEdgeInsideBefore), insideA);
    sb = prepare(b, insideB, burst.endFrom + sec(kEdgeInsideBefore));
  }
  // The walks from the inside stretches at the level found there. A short
  // burst's level is then taken again between the edges found.
  for (int pass = 0; pass < (joint ? 2 : 1); ++pass) {
    if (pass == 1) {
      if (!(out.end - out.start > window) || sa.g.m.empty()) break;
      std::tie(sa.from, sa.to) = gridRange(sa.g, out.start + lag + window / 2, out.end - window / 2);
      if (sa.from >= sa.to) break;
      const auto part = [&](const std::vector<double>& v) {
        return medianOf(std::vector<double>(v.begin() + static_cast<std::ptrdiff_t>(sa.from),
                                            v.begin() + static_cast<std::ptrdiff_t>(sa.to)));
      };
      sa.level = part(sa.g.m);
      sa.rawLevel = part(sa.g.raw);
    }
    const bool haveB = !joint && !sb.g.m.empty() && sb.from < sb.to;
    const double level = std::max(sa.level, haveB ? sb.level : sa.level);
    const double rawLevel = sa.level >= (haveB ? sb.level : sa.level) ? sa.rawLevel : sb.rawLevel;
    out.level = haveB ? 0.5 * (sa.level + sb.level) : sa.level;
    const double anchorLevel = kEdgeAnchorShare * level;
    if (level > 0) {
      if (!sa.g.m.empty() && sa.from < sa.to) {
        const Grid& g = sa.g;
        // The first centre at the burst's level from the inside stretch on.
        std::size_t anchor = sa.from;
        while (anchor + 1 < g.m.size() && g.m[anchor] < anchorLevel) ++anchor;
        if (g.m[anchor] >= anchorLevel) {
          const double edge = walk(g, anchor, -1, 0.5 * level, hold);
          out.start = cumulatedEdge(*sa.r, edge, window / 2, 0.5 * rawLevel, true, lag);
        }
      }
      const Side& se = joint ? sa : sb;
      if (!se.g.m.empty() && se.from < se.to) {
        const Grid& g = se.g;
        // The last centre at the burst's level up to the inside stretch's end.
        std::size_t anchor = se.to - 1;
        while (anchor > 0 && g.m[anchor] < anchorLevel) --anchor;
        if (g.m[anchor] >= anchorLevel) {
          const double edge = walk(g, anchor, +1, 0.5 * level, hold);
          out.end = cumulatedEdge(*se.r, edge, window / 2, 0.5 * rawLevel, false, lag);
        }
      }
    }
  }
  out.start = std::max(out.start, burst.startFrom);
  out.end = std::clamp(out.end, out.start + 1, std::max(out.start + 1, burst.endTo));
  return out;
}

}  // namespace ofdm
