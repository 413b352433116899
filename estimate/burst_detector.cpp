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

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>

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
constexpr double kKeepContrast = 1.35;    // a burst lasts while its lag keeps this contrast ...
constexpr double kKeepLevel = 0.015;      // ... and this level
constexpr int kConfirmFrames = 4;         // frames in a row with the same peak to open
constexpr double kLagTolerance = 0.02;    // relative: the same lag, frame to frame
constexpr int kRecomputeFrames = 256;     // the sliding sum is added anew every so many frames
constexpr double kStartMargin = 1.0;      // s searched before the first window that saw a burst
constexpr double kEndBefore = 0.5;        // s searched before the last window that saw it
constexpr double kEndAfter = 1.0;         // s searched after that window

// Weight of FFT bin k of m at `rate`: the raised-cosine taper at both band edges.
double taper(std::size_t k, std::size_t m, double rate) {
  const double f = static_cast<double>(k) * rate / static_cast<double>(m);
  const double edge = std::min(f, rate / 2 - f);  // Hz from the nearer band edge
  if (edge <= kTaperStartHz) return 0.0;
  if (edge >= kTaperEndHz) return 1.0;
  return 0.5 - 0.5 * std::cos(kPi * (edge - kTaperStartHz) / (kTaperEndHz - kTaperStartHz));
}

struct Peak {
  bool valid = false;  // a true peak: it falls to half on both sides
  int lag = 0;
  double level = 0;
  double other = 0;  // the highest level of the lags outside the peak's lobe
  int otherLag = 0;
};

// The peak of rho[lo..hi] (indices into rho, which starts at lag `first`)
// and the strongest lag from `otherFrom` up outside its lobe. Lags below
// the searched ones only show the peak's flank: the band's own correlation
// near lag 0 reaches into them.
Peak findPeak(const std::vector<double>& rho, int first, int lo, int hi, int otherFrom) {
  Peak p;
  const int n = static_cast<int>(rho.size());
  int best = lo - first;
  for (int i = lo - first; i <= hi - first; ++i) {
    if (rho[i] > rho[best]) best = i;
  }
  p.lag = best + first;
  p.level = rho[best];
  if (p.level <= 0) return p;
  const int reach = static_cast<int>(kFlankShare * p.lag) + kFlankExtra;
  int left = -1, right = -1;
  for (int d = 1; d <= reach && best - d >= 0; ++d) {
    if (rho[best - d] < p.level / 2) {
      left = d;
      break;
    }
  }
  for (int d = 1; d <= reach && best + d < n; ++d) {
    if (rho[best + d] < p.level / 2) {
      right = d;
      break;
    }
  }
  const int width = std::max(left, right);
  p.valid = left > 0 && right > 0;
  const int exclusion = 2 * (p.valid ? width : reach) + 2;
  // The band's own correlation falls off from lag 0 as one over the lag
  // (a narrow band of 1 kHz still holds 0.09 at 3.5 ms), the size of a
  // guard correlation: the other lags are taken from half the peak's lag up.
  otherFrom = std::max(otherFrom, p.lag / 2);
  for (int i = otherFrom - first; i < n; ++i) {
    if (std::abs(i - best) > exclusion && rho[i] > p.other) {
      p.other = rho[i];
      p.otherLag = i + first;
    }
  }
  return p;
}

double contrastOf(const Peak& p) { return p.other > 0 ? p.level / p.other : 1e9; }

}  // namespace

// Per thread: the FFT and the taper; the chunk's frames.
struct BurstDetector::Work {
  std::vector<std::unique_ptr<ComplexFft>> ffts;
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

  const std::size_t m = fastFftSize(static_cast<std::size_t>(frame_ + lastLag_));
  for (int w = 0; w < workers_; ++w) work_->ffts.push_back(std::make_unique<ComplexFft>(m));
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

long long BurstDetector::historyNeeded() const {
  const long long frames = chunkFrames_ + 2 + holdFrames_ + scales_.back().frames + confirmFrames_;
  return frames * frame_ + static_cast<long long>(std::ceil((kStartMargin + kEndAfter) * rate_)) + lastLag_;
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
  const std::size_t m = work_->ffts[0]->size();
  const auto sampleAt = [this](long long index) {
    return index < pendingStart_ ? 0.0 : pending_[static_cast<std::size_t>(index - pendingStart_)];
  };
  const auto compute = [&](long long i, int slot) {
    ComplexFft& fft = *work_->ffts[static_cast<std::size_t>(slot)];
    FrameCorrelation& out = work_->frames[static_cast<std::size_t>(i)];
    const long long start = (first + i) * frame_;  // first sample of the frame
    const long long from = start - lastLag_;       // first sample of the history
    const int span = frame_ + lastLag_;
    double mean = 0;
    for (int j = 0; j < span; ++j) mean += sampleAt(from + j);
    mean /= span;
    auto d = fft.data();
    for (std::size_t j = 0; j < m; ++j) {
      const double b = static_cast<int>(j) < span ? sampleAt(from + static_cast<long long>(j)) - mean : 0.0;
      const double a = static_cast<int>(j) < frame_ ? sampleAt(start + static_cast<long long>(j)) - mean : 0.0;
      d[j] = Complex(a, b);
    }
    fft.forward();
    // A (frame) and B (history) from the packed spectrum; the product on
    // the positive frequencies, where the analytic signal lives.
    d[0] = 0.0;
    for (std::size_t k = 1; k <= m / 2; ++k) {
      const Complex x = d[k], y = std::conj(d[m - k]);
      const Complex a = 0.5 * (x + y);
      const Complex b = Complex(0.0, -0.5) * (x - y);
      const double w = 2 * k == m ? 0.0 : work_->weights[k];
      d[k] = 4.0 * w * a * std::conj(b);
      d[m - k] = 0.0;
    }
    fft.forward();
    // d[j] / m: sum over the frame of z[n] z*[n - (lastLag - j)].
    const double scale = 1.0 / static_cast<double>(m);
    out.energy = d[static_cast<std::size_t>(lastLag_)].real() * scale;
    for (int lag = firstLag_; lag <= lastLag_; ++lag) {
      const Complex v = d[static_cast<std::size_t>(lastLag_ - lag)] * scale;
      out.lags[static_cast<std::size_t>(lag - firstLag_)] = {static_cast<float>(v.real()), static_cast<float>(v.imag())};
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
    // with hypot, which costs more than all the rest of the decision.
    const double inverse = 1.0 / sc.energy;
    for (std::size_t j = 0; j < lags; ++j) {
      const double re = sc.sum[j].real(), im = sc.sum[j].imag();
      rho_[j] = std::sqrt(re * re + im * im) * inverse;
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
    current_.startFrom =
        std::max({0LL, candidateStart_ - static_cast<long long>(std::lround(kStartMargin * rate_)), lastEnd_});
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
  lastEnd_ = current_.endTo;
  if (onClose_) onClose_(current_);
}

// ---------------------------------------------------------------------------
// Edge refinement.

namespace {

// The analytic signal of x, tapered at both band edges as the detector's.
std::vector<Complex> taperedAnalytic(std::span<const double> x, double rate) {
  const std::size_t n = x.size();
  ComplexFft fft(fastFftSize(std::max<std::size_t>(n, 2)));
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

// One stretch of the stream around an edge: its analytic signal from
// stream index `first` on.
struct EdgeRegion {
  std::vector<Complex> z;
  long long first = 0;
  std::vector<double> gate;  // per product n (from first + lag): 1 where it is counted
};

EdgeRegion edgeRegion(std::span<const double> s, long long offset, long long from, long long to, int lag,
                      double rate) {
  EdgeRegion r;
  const long long a = std::max(offset, from - lag);
  const long long b = std::min(offset + static_cast<long long>(s.size()), to);
  r.first = a;
  if (b - a > lag + 1) {
    r.z = taperedAnalytic(s.subspan(static_cast<std::size_t>(a - offset), static_cast<std::size_t>(b - a)), rate);
  }
  return r;
}

Complex lagSum(const EdgeRegion& r, int lag) {
  Complex sum = 0.0;
  for (std::size_t n = static_cast<std::size_t>(lag); n < r.z.size(); ++n) sum += r.z[n] * std::conj(r.z[n - lag]);
  return sum;
}

}  // namespace

std::pair<long long, long long> refineBurstEdges(std::span<const double> startSamples, long long startOffset,
                                                 std::span<const double> endSamples, long long endOffset,
                                                 const DetectedBurst& burst, double samplingFrequency,
                                                 double symbolLength) {
  long long start = burst.startFrom, end = burst.endTo;
  const bool joint = burst.startTo >= burst.endFrom;
  const int roughLag = std::max(1, static_cast<int>(std::lround(burst.lag)));
  const int tol = std::max(2, static_cast<int>(kLagTolerance * roughLag) + 1);
  EdgeRegion a = edgeRegion(startSamples, startOffset, burst.startFrom, joint ? burst.endTo : burst.startTo,
                            roughLag + tol, samplingFrequency);
  EdgeRegion b = joint ? EdgeRegion{}
                       : edgeRegion(endSamples, endOffset, burst.endFrom, burst.endTo, roughLag + tol, samplingFrequency);
  if (a.z.empty() && b.z.empty()) return {start, end};

  // The whole lag with the strongest correlation near the detector's, and
  // the phase of that correlation.
  int lag = roughLag;
  Complex best = 0.0;
  for (int l = std::max(1, roughLag - tol); l <= roughLag + tol; ++l) {
    const Complex c = lagSum(a, l) + lagSum(b, l);
    if (std::abs(c) > std::abs(best)) {
      best = c;
      lag = l;
    }
  }
  const Complex phase = std::abs(best) > 0 ? std::conj(best) / std::abs(best) : Complex(1.0, 0.0);

  // Per region: the product's real part along the burst's phase and its power.
  struct Series {
    std::vector<double> c, power;
    long long first = 0;  // stream index of product 0 (n, paired with n - lag)
    std::vector<double> gate;  // weight of each product's correlation
    bool weighted = false;     // the weights of gateGuards
  };
  const auto series = [&](const EdgeRegion& r) {
    Series s;
    s.first = r.first + lag;
    for (std::size_t n = static_cast<std::size_t>(lag); n < r.z.size(); ++n) {
      s.c.push_back((r.z[n] * std::conj(r.z[n - lag]) * phase).real());
      s.power.push_back(0.5 * (std::norm(r.z[n]) + std::norm(r.z[n - lag])));
    }
    s.gate.assign(s.c.size(), 1.0);
    return s;
  };
  Series sa = series(a), sb = series(b);

  double k = 0.5 * burst.level;  // the excess is counted over half the burst's level
  const auto cumulated = [&k](const Series& s) {
    std::vector<double> d(s.c.size() + 1, 0.0);
    for (std::size_t i = 0; i < s.c.size(); ++i) d[i + 1] = d[i] + s.gate[i] * s.c[i] - k * s.power[i];
    return d;
  };
  const auto inside = [&](long long n) { return n >= start + lag && n < end; };
  // The level inside and outside [start, end) over the counted products:
  // the next pass counts the excess over their mean (the detector's peak
  // overestimates a burst's typical level).
  const auto relevel = [&] {
    double inC = 0, inP = 0, outC = 0, outP = 0;
    for (const Series* s : {&sa, &sb}) {
      for (std::size_t i = 0; i < s->c.size(); ++i) {
        const bool in = inside(s->first + static_cast<long long>(i));
        (in ? inC : outC) += s->gate[i] * s->c[i];
        (in ? inP : outP) += s->power[i];
      }
    }
    const double in = inP > 0 ? inC / inP : 2 * k;
    const double out = outP > 0 ? outC / outP : 0.0;
    if (in > out) k = 0.5 * (in + out);
  };
  const auto locate = [&] {
    if (joint) {
      // One region holds both edges: the stretch of the largest rise of D.
      if (sa.c.empty()) return;
      const std::vector<double> d = cumulated(sa);
      std::size_t lowAt = 0, bestFrom = 0, bestTo = d.size() - 1;
      double rise = -1;
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] <= d[lowAt]) lowAt = i;
        if (d[i] - d[lowAt] > rise) {
          rise = d[i] - d[lowAt];
          bestFrom = lowAt;
          bestTo = i;
        }
      }
      start = sa.first + static_cast<long long>(bestFrom) - lag;
      end = sa.first + static_cast<long long>(bestTo);
      return;
    }
    if (!sa.c.empty()) {
      const std::vector<double> d = cumulated(sa);
      // The last sample of the lowest stretch: D stays flat between guards.
      std::size_t low = 0;
      for (std::size_t i = 0; i < d.size(); ++i) {
        if (d[i] <= d[low]) low = i;
      }
      start = sa.first + static_cast<long long>(low) - lag;
    }
    if (!sb.c.empty()) {
      const std::vector<double> d = cumulated(sb);
      end = sb.first + static_cast<long long>(std::max_element(d.begin(), d.end()) - d.begin());
    }
  };
  // Only the guard's products correlate, some guard / symbol of them: with
  // the symbol length known, the products of each region are folded over
  // the symbol to find where its guards lie, and only those are counted,
  // which leaves the rest of the symbol's noise out of the sums.
  const auto gateGuards = [&](Series& s) {
    const double guard = symbolLength - lag;
    if (guard < 1 || s.c.empty()) return;
    const int bins = static_cast<int>(std::ceil(symbolLength));
    std::vector<double> fold(static_cast<std::size_t>(bins), 0.0);
    for (std::size_t i = 0; i < s.c.size(); ++i) {
      const long long n = s.first + static_cast<long long>(i);
      if (!inside(n)) continue;
      const double phaseInSymbol = std::fmod(static_cast<double>(n), symbolLength);
      fold[static_cast<std::size_t>(std::min<double>(bins - 1, phaseInSymbol))] += s.c[i];
    }
    const int g = std::max(1, static_cast<int>(std::floor(guard)));
    double bestSum = -1e300;
    int bestAt = 0;
    for (int t = 0; t < bins; ++t) {
      double sum = 0;
      for (int j = 0; j < g; ++j) sum += fold[static_cast<std::size_t>((t + j) % bins)];
      if (sum > bestSum) {
        bestSum = sum;
        bestAt = t;
      }
    }
    // Guard products count with (T - G) / T, the others with -G / T: over
    // a symbol a tone, FSK or any other signal that correlates alike at
    // every sample sums to nothing, and only the guards' excess remains.
    const double inGuard = (symbolLength - g) / symbolLength, outside = -static_cast<double>(g) / symbolLength;
    for (std::size_t i = 0; i < s.c.size(); ++i) {
      const double ph = std::fmod(static_cast<double>(s.first + static_cast<long long>(i)), symbolLength);
      double d = ph - bestAt;
      if (d < 0) d += symbolLength;
      s.gate[i] = d < g ? inGuard : outside;
    }
    s.weighted = true;
  };

  locate();
  relevel();
  locate();
  if (symbolLength > lag + 1) {
    gateGuards(sa);
    gateGuards(sb);
    relevel();
    locate();
    relevel();
    locate();
  }
  start = std::clamp(start, burst.startFrom, burst.startTo);
  end = std::clamp(end, std::max(start + 1, burst.endFrom), std::max(start + 1, burst.endTo));
  return {start, end};
}

}  // namespace ofdm
