// Finding the stretches of a long recording or stream that hold an OFDM
// signal. The guard interval repeats the end of each symbol, so the analytic
// signal correlates with itself at the useful length N, and at no other lag
// of 3.5 to 45 ms. Per frame of 50 ms the correlation of the frame with the
// samples before it is taken at every lag at once (two FFTs), summed over a
// sliding second, and a burst is a lag whose correlation stands well above
// every other lag's: a tone or FSK correlates at many lags alike, noise at
// none. Hysteresis: a burst opens on a high contrast held for a few frames
// and lasts while its lag keeps a lower one, through gaps shorter than the
// hold time (fades). The frames are computed on worker threads in chunks;
// the decisions are taken in frame order, so they do not depend on the
// thread count. A kernel: samples in, bursts out; no files, no console.
#pragma once

#include <complex>
#include <cstddef>
#include <functional>
#include <span>
#include <vector>

namespace ofdm {

inline constexpr double kBurstMinUsefulMs = 3.5;   // ms, shortest useful length searched
inline constexpr double kBurstMaxUsefulMs = 45.0;  // ms, longest useful length searched
inline constexpr double kBurstFrameSeconds = 0.05;   // s, hop of the detector
inline constexpr double kBurstWindowSeconds = 1.0;   // s, correlation summed over
inline constexpr double kBurstHoldSeconds = 1.5;     // s, a gap shorter than this does not end a burst

// A burst as the detector sees it: frame-resolution bounds, within which
// refineBurstEdges finds its edges to the sample. Sample indices count from
// the start of the stream.
struct DetectedBurst {
  long long startFrom = 0, startTo = 0;  // the first sample lies in [startFrom, startTo)
  long long endFrom = 0, endTo = 0;      // the sample after the last lies in [endFrom, endTo)
  double lag = 0;                        // samples: the useful length at the correlation peak
  double level = 0;                      // the highest normalised guard correlation seen, 0..1
  double contrast = 0;                   // that peak over the strongest other lag, >= 1
};

// One frame's correlations: lags firstLag..lastLag, and its energy.
struct FrameCorrelation {
  std::vector<std::complex<float>> lags;
  double energy = 0;
};

class BurstDetector {
 public:
  // samplingFrequency in Hz, > 0 (the lags must fit: at least some 1000 Hz).
  // workers: threads for the frames, >= 1. onOpen is told the first sample
  // a burst may start at as soon as it opens (a reader keeps its samples
  // from there); onClose gets each burst once its end is certain.
  BurstDetector(double samplingFrequency, int workers, std::function<void(long long startFrom)> onOpen,
                std::function<void(const DetectedBurst&)> onClose);
  ~BurstDetector();
  BurstDetector(const BurstDetector&) = delete;
  BurstDetector& operator=(const BurstDetector&) = delete;

  // The next samples of the stream, any scale.
  void push(std::span<const double> samples);
  // The stream has ended: the frames left are decided and an open burst closed.
  void finish();

  // The threads for the frames from the next pass on: 1 up to the count
  // given at construction (the decisions do not depend on it).
  void setWorkers(int workers);

  long long samplesSeen() const { return total_; }
  // Samples a reader must keep behind the newest one pushed, so that every
  // sample an event names is still there when the event comes.
  long long historyNeeded() const;
  int frameLength() const { return frame_; }
  int firstLag() const { return firstLag_; }
  int lastLag() const { return lastLag_; }

 private:
  struct Work;
  void runChunk(bool last);
  void decide(long long frameIndex, FrameCorrelation& fc);  // takes fc's buffers
  void closeBurst();

  double rate_;
  int workers_;
  int frame_;       // samples per frame
  long long chunkFrames_ = 64;  // frames per parallel pass
  int minLag_, maxLag_;        // samples: the lags a burst may have
  int firstLag_, lastLag_;     // samples: the lags computed (wider, to see a peak's flanks)
  int windowFrames_, holdFrames_, confirmFrames_;
  std::function<void(long long)> onOpen_;
  std::function<void(const DetectedBurst&)> onClose_;

  std::vector<double> pending_;  // samples from pendingStart_ on, the lags' history included
  long long pendingStart_ = 0;   // stream index of pending_[0]
  long long nextFrame_ = 0;      // frame index of the next frame to compute
  long long total_ = 0;          // samples pushed

  // The sliding windows: the last frames, and their sums over each window length.
  struct Scale {
    int frames = 0;
    std::vector<std::complex<double>> sum;
    double energy = 0;
  };
  std::vector<Scale> scales_;
  std::vector<FrameCorrelation> ring_;
  std::vector<std::complex<double>> sum_;
  long long framesSeen_ = 0;
  std::vector<double> rho_;  // scratch: |sum| / energy per computed lag

  // Hysteresis.
  bool open_ = false;
  int candidateLag_ = -1;
  int candidateFrames_ = 0;
  long long candidateStart_ = 0;  // first sample of the window that first saw the candidate
  DetectedBurst current_;
  long long lastGoodWindowStart_ = 0, lastGoodWindowEnd_ = 0;  // the last window that kept the burst
  int missedFrames_ = 0;

  Work* work_;
};

// A burst's edges found to the sample, and its guard correlation inside.
struct BurstEdges {
  long long start = 0, end = 0;  // [start, end) in stream samples
  // The guard correlation at the burst's lag inside it (the median),
  // normalised by the power: without the symbol clock, over short windows,
  // less the stronger of two reference lags', so that a tone, FSK or
  // coloured noise, which correlate alike at neighbouring lags, come out
  // near 0 or below; with it, per symbol, the guard's correlation less the
  // rest of the symbol's (up to 1; noise and interferers near 0).
  double level = 0;
};

// The symbol clock of a confirmed burst, as its estimate found it on a
// stretch of it: a symbol's first sample (its guard's), the symbol length
// and the useful length, all in stream samples (fractional).
struct SymbolClock {
  double symbolStart = 0;
  double symbol = 0;  // 0: unknown
  double useful = 0;  // the useful length, samples
};

// The exact edges of a detected burst from its samples: `startSamples`
// holds the stream from `startOffset` on, covering [burst.startFrom,
// burst.startTo) and a second beyond, `endSamples` from `endOffset` on
// covering [burst.endFrom, burst.endTo) and a second before (as far as the
// stream went). Without the symbol clock, the guard correlation at the
// burst's lag over sliding windows of a few symbols is followed out from a
// stretch inside the burst until it has fallen below half its level there
// for half a second; the crossing is refined to the sample by the
// cumulated excess over half that level. With it, each symbol's guard
// correlation is taken at the clock (followed locally near each edge, as
// the estimate's symbol length is known to a few thousandths of a sample),
// and each edge is the symbol boundary of a change point on that sequence,
// or of a clear step in the symbols' power within a few symbols of it.
// The detector's bounds of the burst's end narrowed around an end found
// without the symbol length: an interferer can hold a burst open for
// seconds after it has ended, and the guards' position is then found from
// the burst itself, not from the interferer.
DetectedBurst narrowedEnd(const DetectedBurst& burst, const BurstEdges& rough, double samplingFrequency);

// The stretches of the stream refineBurstEdges reads for a burst, in stream
// samples [from, to): the one around its start and the one around its end
// (they may overlap; a caller keeping only these copies gets the same edges).
struct EdgeSpans {
  long long startFrom = 0, startTo = 0;
  long long endFrom = 0, endTo = 0;
};
EdgeSpans edgeSpansOf(const DetectedBurst& burst, double samplingFrequency);
// The same for the burst as detected and for every burst narrowedEnd can
// make of it from the rough edges refineBurstEdges finds: a caller keeping
// only these copies can find the rough edges, narrow the end and refine
// again later, with the same edges.
EdgeSpans edgeSpansOfAnyNarrowing(const DetectedBurst& burst, double samplingFrequency);

BurstEdges refineBurstEdges(std::span<const double> startSamples, long long startOffset,
                            std::span<const double> endSamples, long long endOffset, const DetectedBurst& burst,
                            double samplingFrequency, const SymbolClock& clock = {});

}  // namespace ofdm
