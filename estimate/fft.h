// One complex discrete Fourier transform of a fixed size, FFTW3 underneath.
// The class owns its aligned buffers (one in place, two out of place) and
// uses a plan of its size and place for each direction, made at its first
// use and shared by the instances of one size and place (the large ones
// kept a while after the last instance goes, within a budget). Besides this
// file only the burst detector includes <fftw3.h>, for its single-precision
// frames. Not copyable. Instances may live on several threads at once
// (planning is serialised); one instance is used by one thread at a time.
#pragma once

#include <complex>
#include <cstddef>
#include <span>

namespace ofdm {

class ComplexFft {
 public:
  // In place: both transforms work on data(). Out of place: a second buffer,
  // spectrum(), which forward writes and backward reads; FFTW's plans of a
  // few thousand points run a fifth faster so, as they copy nothing.
  enum class Place { InPlace, OutOfPlace };

  // size >= 1 points, the buffer cleared unless `clear` is false (then its
  // contents are unspecified until written, and a large buffer takes no
  // memory until then). Plans with FFTW_ESTIMATE: planning costs
  // microseconds to milliseconds, not the seconds a measured plan takes, and
  // the estimate runs once.
  explicit ComplexFft(std::size_t size, bool clear = true, Place place = Place::InPlace);
  ~ComplexFft();
  ComplexFft(const ComplexFft&) = delete;
  ComplexFft& operator=(const ComplexFft&) = delete;

  std::size_t size() const { return size_; }
  // The buffer forward transforms and backward writes.
  std::span<std::complex<double>> data() { return {buffer_, size_}; }
  // The buffer forward writes and backward transforms: data() in place.
  std::span<std::complex<double>> spectrum() { return {spectrum_, size_}; }

  // Makes both plans now (on another thread than the transforms', say);
  // otherwise each is made at its first use. Leaves the buffer as it is.
  void plan();

  // X[k] = sum x[n] e^{-2 pi i k n / size}, unnormalised: x in data(), X
  // into spectrum().
  void forward();
  // x[n] = sum X[k] e^{+2 pi i k n / size}, unnormalised (size times the
  // inverse): X in spectrum(), x into data().
  void backward();

 private:
  std::size_t size_;
  std::complex<double>* buffer_;
  std::complex<double>* spectrum_;  // buffer_ in place
  void* forwardPlan_ = nullptr;
  void* backwardPlan_ = nullptr;
  bool ownsForward_ = false;  // false: none yet, or the shared one of this size, released when done
  bool ownsBackward_ = false;
};

// The smallest size >= n whose only prime factors are 2, 3 and 5, which FFTW
// transforms fastest.
std::size_t fastFftSize(std::size_t n);

}  // namespace ofdm
