// Sinc resampling of the recording, segment by segment: every new sample is
// interpolated from the samples of its own symbol, which is continued beyond
// its edges by copies of itself shifted by one useful symbol length.
// Pure numeric kernel: no console, no files, no analysis state.
#pragma once

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/numbers.h"
#include "core/ordered_workers.h"

namespace ofdm {

inline constexpr int kLowestSamplingFrequency = 6000;    // Hz, typed values below are refused
inline constexpr int kHighestSamplingFrequency = 20000;  // Hz, typed values above are refused
// The continuation one period earlier reads samples up to this index only,
// one short of the last sample, while the other three sums reach sample 7850.
// Deliberate: it is how the resampler has always cut that sum.
inline constexpr int kLastContinuedSample = kSampleCount - 1;

// The typed value as a new sampling frequency (Hz), or nullopt when it is no
// number, has a fractional part or lies outside 6000..20000.
std::optional<int> acceptedSamplingFrequency(std::optional<Real> typed);

// "-st", "-d" or "-th" behind the number of the frequency change.
std::string_view iterationSuffix(int samplingIteration);

// How the recording is cut for the interpolation.
struct ResamplingSegments {
  int firstSample = 1;    // S0, sample index 1..7850: the first new sample is this one
  int segmentLength = 0;  // L, samples: symbol length; <= 0: segments of P, or one segment without P
  int period = 0;         // P, samples: useful symbol length; <= 0 continues nothing
};

// The segment values of the first reliable symbol length decision, or, when
// this run has had none (initialBaudLength 0), those the current diagram was
// drawn with. An initialFirstBaudEdge of 0 starts at sample 1.
ResamplingSegments resamplingSegments(int initialBaudLength, int initialFirstBaudEdge, int initialAcfLag,
                                      int baudLength, int firstBaudEdge, int acfLag);

// sin(pi t) / (pi t), and 1 when t is exactly 0.
Ext sinc(Ext t);

// One interpolated sample at position x (k = Trunc(x)) in segment S..E with
// period P: the four sums, added in this order, of the samples from S up to
// k, of the first P samples of the segment one period earlier (never beyond
// sample 7849), of the samples from E down to k + 1, and of the last P
// samples of the segment one period later. Indices outside 1..7850 are left
// out. samples is 0-based (sample j is samples[j - 1]).
Ext interpolatedSample(std::span<const Real, kSampleCount> samples, Ext x, long long k, long long segmentStart,
                       long long segmentEnd, int period);

// The same sample with the one sine of its fraction shared by all terms
// (sin(pi (x - j)) = (-1)^j sin(pi x) for whole j), the same terms added in
// the same order, and a bound on its distance from interpolatedSample's value.
struct FastSample {
  Ext value = 0;
  Ext bound = 0;  // |value - interpolatedSample(...)| <= bound
};
FastSample interpolatedSampleWithBound(std::span<const Real, kSampleCount> samples, Ext x, long long k,
                                       long long segmentStart, long long segmentEnd, int period);

// The value written for one new sample: the fast value when the whole bound
// around it is written as one tempo.txt line, else interpolatedSample's own,
// so that the line is always the literal one.
Ext resampledSample(std::span<const Real, kSampleCount> samples, Ext x, long long k, long long segmentStart,
                    long long segmentEnd, int period);

// What both resamplers start from: S0 within the recording, P never
// negative, and L. Without a symbol length the useful length is the only
// period known; with neither, the whole recording is one segment (slow:
// 7850 terms a sample).
struct ResamplingStart {
  long long firstSample = 1;    // S0
  int period = 0;               // P, samples
  long long segmentLength = 0;  // L, samples
  Ext step = 0;                 // r = listed / new frequency
  // A ratio that is not a positive number cannot advance x.
  bool advances() const { return step > 0 && std::isfinite(step); }
};
inline ResamplingStart resamplingStart(const ResamplingSegments& seg, Real listedFrequency, int newFrequency) {
  ResamplingStart st;
  st.firstSample = std::clamp(seg.firstSample, 1, kSampleCount);
  st.period = seg.period > 0 ? seg.period : 0;
  st.segmentLength = seg.segmentLength > 0 ? seg.segmentLength : (st.period > 0 ? st.period : kSampleCount);
  st.step = static_cast<Ext>(listedFrequency) / static_cast<Ext>(newFrequency);
  return st;
}

struct ResamplingResult {
  bool completed = false;  // false: the step callable stopped it
  long long count = 0;     // m: new samples emitted, the first one included
};

// Resamples the recording listed at `listedFrequency` (Hz) to
// `newFrequency` (Hz): new sample n lies at x = S0 + n r, r =
// listedFrequency / newFrequency, accumulated by repeated addition in
// extended precision (80-bit and 64-bit sums can differ by one in the count
// at some rate pairs). emit(Ext) receives every new sample in order, the
// first being samples[S0] itself. step(k) is called before each
// interpolated sample with its k = Trunc(x); returning false stops at once.
// A frequency ratio that is not a positive number cannot advance x: only
// the first sample is emitted. One sample after the other on the calling
// thread: the reference resampleRecording is held to.
template <class Emit, class Step>
ResamplingResult resampleRecordingLiteral(std::span<const Real, kSampleCount> samples, Real listedFrequency,
                                          int newFrequency, const ResamplingSegments& seg, Emit&& emit, Step&& step) {
  ResamplingResult result;
  const ResamplingStart st = resamplingStart(seg, listedFrequency, newFrequency);
  const long long s0 = st.firstSample;
  const int period = st.period;
  const long long length = st.segmentLength;
  const Ext r = st.step;

  emit(static_cast<Ext>(samples[static_cast<std::size_t>(s0 - 1)]));
  result.count = 1;
  if (!st.advances()) {
    result.completed = true;
    return result;
  }
  Ext x = static_cast<Ext>(s0);
  long long k = s0;
  long long start = s0;                                            // S
  long long end = std::min<long long>(s0 + length, kSampleCount);  // E
  for (;;) {
    if (k >= kSampleCount) break;
    x += r;
    k = truncToward0(x);
    if (k > kSampleCount) break;
    if (k >= end) {
      start += length;
      if (start >= kSampleCount) break;
      end = std::min<long long>(start + length, kSampleCount);
    }
    if (!step(static_cast<int>(k))) return result;
    emit(interpolatedSample(samples, x, k, start, end, period));
    ++result.count;
  }
  result.completed = true;
  return result;
}

namespace sampling_change_detail {

// Where one new sample is interpolated: its position and segment.
struct SamplePlace {
  Ext x = 0;            // position on the sample scale of the listed recording
  long long k = 0;      // Trunc(x)
  long long start = 0;  // S
  long long end = 0;    // E
};

// The walk of x, k and the segment, exactly as the loop above takes it,
// handed out in batches.
class SamplePlaces {
 public:
  SamplePlaces(long long firstSample, long long segmentLength, Ext ratio)
      : r_(ratio),
        length_(segmentLength),
        x_(static_cast<Ext>(firstSample)),
        k_(firstSample),
        start_(firstSample),
        end_(std::min<long long>(firstSample + segmentLength, kSampleCount)) {}

  // Replaces batch with up to `most` further places; false when none is left.
  bool nextBatch(std::vector<SamplePlace>& batch, std::size_t most) {
    batch.clear();
    while (!over_ && batch.size() < most) {
      if (k_ >= kSampleCount) {
        over_ = true;
        break;
      }
      x_ += r_;
      k_ = truncToward0(x_);
      if (k_ > kSampleCount) {
        over_ = true;
        break;
      }
      if (k_ >= end_) {
        start_ += length_;
        if (start_ >= kSampleCount) {
          over_ = true;
          break;
        }
        end_ = std::min<long long>(start_ + length_, kSampleCount);
      }
      batch.push_back({x_, k_, start_, end_});
    }
    return !batch.empty();
  }

 private:
  Ext r_;
  long long length_;
  Ext x_;
  long long k_;
  long long start_;
  long long end_;
  bool over_ = false;
};

inline constexpr std::size_t kPlaceBatch = 2048;  // new samples formed ahead at most

}  // namespace sampling_change_detail

// The same resampling with the sums spread over the hardware threads and
// every sample formed by resampledSample: the tempo.txt lines are the
// literal loop's (the values themselves may differ below the written
// digits). The positions x are accumulated first, sequentially, a batch at
// a time, and every interpolated sample depends on its place alone. The
// calling thread asks step(k) before each sample and emits the samples in
// order, so tempo.txt gets its lines as the loop writes them; a false
// stops with nothing more emitted.
template <class Emit, class Step>
ResamplingResult resampleRecording(std::span<const Real, kSampleCount> samples, Real listedFrequency, int newFrequency,
                                   const ResamplingSegments& seg, Emit&& emit, Step&& step) {
  using sampling_change_detail::SamplePlace;
  ResamplingResult result;
  const ResamplingStart st = resamplingStart(seg, listedFrequency, newFrequency);
  const long long s0 = st.firstSample;
  const int period = st.period;
  const long long length = st.segmentLength;
  const Ext r = st.step;

  emit(static_cast<Ext>(samples[static_cast<std::size_t>(s0 - 1)]));
  result.count = 1;
  if (!st.advances()) {
    result.completed = true;
    return result;
  }
  const int workers = workerCount();
  sampling_change_detail::SamplePlaces walk(s0, length, r);
  std::vector<SamplePlace> places;
  std::vector<Ext> values;
  while (walk.nextBatch(places, sampling_change_detail::kPlaceBatch)) {
    values.assign(places.size(), Ext{0});
    const long long count = static_cast<long long>(places.size());
    const long long emitted = runOrdered(
        count, workers,
        [&](long long i, int) {
          const SamplePlace& p = places[static_cast<std::size_t>(i)];
          values[static_cast<std::size_t>(i)] = resampledSample(samples, p.x, p.k, p.start, p.end, period);
        },
        [&](long long i) { return step(static_cast<int>(places[static_cast<std::size_t>(i)].k)); },
        [&](long long i) {
          emit(values[static_cast<std::size_t>(i)]);
          ++result.count;
        });
    if (emitted < count) return result;
  }
  result.completed = true;
  return result;
}

// The new recording from the m samples read back: the first 7850 when there
// are that many, else the m samples repeated from the start until 7850 are
// filled. out is 0-based.
void fillByRepetition(std::span<const Real> newSamples, std::span<Real, kSampleCount> out);

}  // namespace ofdm
