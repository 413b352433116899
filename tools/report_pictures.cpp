#include "tools/report_pictures.h"

#include <png.h>

#include <algorithm>
#include <bit>
#include <csetjmp>
#include <cstring>
#include <new>
#include <stdexcept>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>

#include "display/graphics_surface.h"
#include "estimate/fft.h"

namespace ofdm {

namespace {

constexpr Colour8 kWhite{255, 255, 255};
constexpr Colour8 kInk{40, 40, 40};
constexpr Colour8 kGridGrey{225, 225, 225};
constexpr Colour8 kAxisGrey{120, 120, 120};
constexpr Colour8 kMarkOrange{230, 120, 20};
constexpr Colour8 kMarkBlue{30, 90, 200};
constexpr int kGlyph = 8;  // pixels, the font's square cell

void drawText(Picture& p, int x, int y, const std::string& text, Colour8 c) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto& rows = glyph(static_cast<unsigned char>(text[i]));
    for (int r = 0; r < kGlyph; ++r) {
      for (int col = 0; col < kGlyph; ++col) {
        if ((rows[static_cast<std::size_t>(r)] & (0x80u >> col)) != 0) {
          p.set(x + static_cast<int>(i) * kGlyph + col, y + r, c);
        }
      }
    }
  }
}

int textWidth(const std::string& text) { return static_cast<int>(text.size()) * kGlyph; }

void drawLine(Picture& p, int x0, int y0, int x1, int y1, Colour8 c) {
  const int dx = std::abs(x1 - x0), sx = x0 < x1 ? 1 : -1;
  const int dy = -std::abs(y1 - y0), sy = y0 < y1 ? 1 : -1;
  int err = dx + dy;
  for (;;) {
    p.set(x0, y0, c);
    if (x0 == x1 && y0 == y1) break;
    const int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x0 += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y0 += sy;
    }
  }
}

void fillRect(Picture& p, int x0, int y0, int x1, int y1, Colour8 c) {
  for (int y = std::min(y0, y1); y <= std::max(y0, y1); ++y) {
    for (int x = std::min(x0, x1); x <= std::max(x0, x1); ++x) p.set(x, y, c);
  }
}

// A readable tick step for a range: 1, 2 or 5 times a power of ten, giving
// about `target` ticks.
double niceStep(double range, int target) {
  if (!(range > 0) || !std::isfinite(range)) return 1;
  const double raw = range / target;
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  for (const double m : {1.0, 2.0, 5.0}) {
    if (m * power >= raw) return m * power;
  }
  return 10 * power;
}

std::string number(double v, double step) {
  char buf[32];
  const int decimals = step >= 1 ? 0 : std::min(6, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  std::snprintf(buf, sizeof buf, "%.*f", decimals, std::abs(v) < step * 1e-6 ? 0.0 : v);
  return buf;
}

// Hann window of n points (periodic: the frames overlap by half and sum to a
// constant).
std::vector<double> hann(std::size_t n) {
  std::vector<double> w(n);
  for (std::size_t i = 0; i < n; ++i) {
    w[i] = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n));
  }
  return w;
}

}  // namespace

Picture::Picture(int w, int h, Colour8 background)
    : width(w), height(h), rgb(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3) {
  for (std::size_t i = 0; i < rgb.size(); i += 3) {
    rgb[i] = background.r;
    rgb[i + 1] = background.g;
    rgb[i + 2] = background.b;
  }
}

Colour8 Picture::at(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

void Picture::set(int x, int y, Colour8 c) {
  if (x < 0 || y < 0 || x >= width || y >= height) return;
  const std::size_t i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3;
  rgb[i] = c.r;
  rgb[i + 1] = c.g;
  rgb[i + 2] = c.b;
}

namespace {

void appendPngBytes(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

}  // namespace

namespace {

// The colours of a picture as a palette and one index a pixel, when it has
// 256 colours at most (charts, diagrams and the waterfall have fewer): a
// third of the bytes to compress here and to decode in the browser.
struct Indexed {
  std::vector<png_color> palette;
  std::vector<std::uint8_t> index;  // a byte a pixel, rows from the top
};

// The three words that eight pixels of colour c make in memory (24 bytes,
// r g b repeated), as the run test loads them. Built in registers where the
// words are little-endian: byte i of the pattern is c[i % 3], so the words
// are the colour k = r | g << 8 | b << 16 shifted into place. Stored byte by
// byte and loaded again as words, the pattern stalls on every change of
// colour, which in the waterfall is nearly every pixel.
void setRun(std::uint64_t (&run)[3], const std::uint8_t* c) {
  if constexpr (std::endian::native == std::endian::little) {
    const std::uint64_t k = std::uint64_t{c[0]} | std::uint64_t{c[1]} << 8 | std::uint64_t{c[2]} << 16;
    run[0] = k | k << 24 | k << 48;               // r g b r g b r g
    run[1] = k >> 16 | k << 8 | k << 32 | k << 56;  // b r g b r g b r
    run[2] = k >> 8 | k << 16 | k << 40;           // g b r g b r g b
  } else {
    std::uint8_t bytes[sizeof run];
    for (std::size_t b = 0; b < sizeof bytes; b += 3) std::memcpy(bytes + b, c, 3);
    std::memcpy(run, bytes, sizeof run);
  }
}

std::optional<Indexed> indexedColours(const Picture& picture) {
  // Open addressing over 1024 slots, a colour as 0xRRGGBB, empty as ~0.
  constexpr std::size_t kSlots = 1024;
  constexpr std::uint32_t kEmpty = ~0u;
  std::vector<std::uint32_t> keys(kSlots, kEmpty);
  std::vector<std::uint8_t> values(kSlots);
  Indexed out;
  const std::size_t pixels = static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
  out.index.resize(pixels);
  std::uint32_t lastKey = kEmpty;
  std::uint8_t lastValue = 0;
  // The last colour over eight pixels, as three words: a run of one colour
  // (the background of the diagrams and charts) is taken eight pixels at a
  // time by comparing 24 bytes.
  std::uint64_t run[3] = {};
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::uint8_t* c = picture.rgb.data() + 3 * i;
    if (lastKey != kEmpty && i + 8 <= pixels) {
      std::uint64_t next[3];
      std::memcpy(next, c, sizeof next);
      if (next[0] == run[0] && next[1] == run[1] && next[2] == run[2]) {
        std::memset(out.index.data() + i, lastValue, 8);
        i += 7;
        continue;
      }
    }
    const std::uint32_t key = (std::uint32_t{c[0]} << 16) | (std::uint32_t{c[1]} << 8) | c[2];
    if (key != lastKey) {
      std::size_t slot = (key * 2654435761u) >> 22;  // the top 10 bits of a multiplicative hash
      while (keys[slot] != kEmpty && keys[slot] != key) slot = (slot + 1) % kSlots;
      if (keys[slot] == kEmpty) {
        if (out.palette.size() == 256) return std::nullopt;
        keys[slot] = key;
        values[slot] = static_cast<std::uint8_t>(out.palette.size());
        out.palette.push_back({c[0], c[1], c[2]});
      }
      lastKey = key;
      lastValue = values[slot];
      setRun(run, c);
    }
    out.index[i] = lastValue;
  }
  return out;
}

}  // namespace

// Encoded once, at a moderate compression level with cheap filters: a page
// holds many of these pictures, and libpng's default (every filter tried on
// every row, level 6) takes several times longer for files only a little
// smaller. A picture of 256 colours or fewer goes as a palette.
std::vector<std::uint8_t> pictureToPng(const Picture& picture) {
  const std::optional<Indexed> indexed = indexedColours(picture);
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (png == nullptr) throw std::bad_alloc();
  png_infop info = png_create_info_struct(png);
  if (info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("cannot encode a PNG picture");
  }
  png_set_write_fn(png, &out, appendPngBytes, nullptr);
  // A palette of 16 colours or fewer (the diagrams, the charts) takes 4 bits
  // a pixel, two pixels a byte, the first in the high half.
  const bool nibbles = indexed && indexed->palette.size() <= 16;
  png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height),
               nibbles ? 4 : 8, indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (indexed) {
    png_set_PLTE(png, info, indexed->palette.data(), static_cast<int>(indexed->palette.size()));
  }
  png_set_compression_level(png, 3);
  // Indices are no quantities: differences between neighbours mean nothing,
  // so a palette picture goes unfiltered.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, indexed ? PNG_FILTER_NONE : PNG_FILTER_SUB | PNG_FILTER_UP);
  png_write_info(png, info);
  const std::size_t width = static_cast<std::size_t>(picture.width);
  const std::size_t stride = nibbles ? (width + 1) / 2 : width * (indexed ? 1 : 3);
  std::vector<std::uint8_t> packed;
  if (nibbles) {
    packed.resize(stride * static_cast<std::size_t>(picture.height));
    for (std::size_t y = 0; y < static_cast<std::size_t>(picture.height); ++y) {
      const std::uint8_t* from = indexed->index.data() + y * width;
      std::uint8_t* to = packed.data() + y * stride;
      for (std::size_t x = 0; x + 1 < width; x += 2) to[x / 2] = static_cast<std::uint8_t>(from[x] << 4 | from[x + 1]);
      if (width % 2 == 1) to[width / 2] = static_cast<std::uint8_t>(from[width - 1] << 4);
    }
  }
  const std::uint8_t* rows = nibbles ? packed.data() : indexed ? indexed->index.data() : picture.rgb.data();
  for (int y = 0; y < picture.height; ++y) {
    png_write_row(png, rows + static_cast<std::size_t>(y) * stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

Colour8 viridis(double t) {
  if (!(t > 0)) t = 0;  // NaN too
  if (t > 1) t = 1;
  // A polynomial fit of the viridis map, one polynomial per channel.
  constexpr double c[7][3] = {{0.2777273272234177, 0.005407344544966578, 0.3340998053353061},
                              {0.1050930431085774, 1.404613529898575, 1.384590162594685},
                              {-0.3308618287255563, 0.214847559468213, 0.09509516302823659},
                              {-4.634230498983486, -5.799100973351585, -19.33244095627987},
                              {6.228269936347081, 14.17993336680509, 56.69055260068105},
                              {4.776384997670288, -13.74514537774601, -65.35303263337234},
                              {-5.435455855934631, 4.645852612178535, 26.3124352495832}};
  double v[3];
  for (int ch = 0; ch < 3; ++ch) {
    double acc = c[6][ch];
    for (int k = 5; k >= 0; --k) acc = acc * t + c[k][ch];
    v[ch] = std::clamp(acc, 0.0, 1.0);
  }
  const auto byte = [](double x) { return static_cast<std::uint8_t>(std::lround(x * 255)); };
  return {byte(v[0]), byte(v[1]), byte(v[2])};
}

double luminance(Colour8 c) { return 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b; }

Waterfall computeWaterfall(std::span<const double> samples, double samplingFrequency, double lowHz, double highHz,
                           std::size_t fftSize, int columns, int maxRows, int maxFramesPerRow) {
  Waterfall w;
  w.columns = std::max(1, columns);
  w.lowHz = lowHz;
  w.highHz = highHz;
  w.fftSize = std::max<std::size_t>(fftSize, 16);
  const std::size_t n = w.fftSize;
  const std::size_t hop = n / 2;
  const std::size_t frames = samples.size() >= n ? (samples.size() - n) / hop + 1 : (samples.empty() ? 0 : 1);
  if (frames == 0 || !(samplingFrequency > 0)) return w;
  const std::size_t perRow = (frames + static_cast<std::size_t>(std::max(1, maxRows)) - 1) /
                             static_cast<std::size_t>(std::max(1, maxRows));
  w.rows = static_cast<int>((frames + perRow - 1) / perRow);
  w.secondsPerRow = static_cast<double>(perRow * hop) / samplingFrequency;
  w.seconds = static_cast<double>(samples.size()) / samplingFrequency;

  // Bins [first, last) of every column: at least one bin, the nearest, when
  // the columns are finer than the bins.
  const double binHz = samplingFrequency / static_cast<double>(n);
  const std::size_t half = n / 2;
  std::vector<std::size_t> first(static_cast<std::size_t>(w.columns)), last(first.size());
  for (int c = 0; c < w.columns; ++c) {
    const double f0 = lowHz + (highHz - lowHz) * c / w.columns;
    const double f1 = lowHz + (highHz - lowHz) * (c + 1) / w.columns;
    std::size_t b0 = static_cast<std::size_t>(std::max(0.0, std::ceil(f0 / binHz)));
    std::size_t b1 = static_cast<std::size_t>(std::max(0.0, std::ceil(f1 / binHz)));
    if (b1 <= b0) {
      b0 = static_cast<std::size_t>(std::max(0.0, std::round((f0 + f1) / 2 / binHz)));
      b1 = b0 + 1;
    }
    first[static_cast<std::size_t>(c)] = std::min(b0, half);
    last[static_cast<std::size_t>(c)] = std::min(b1, half + 1);
  }
  // Only the bins some column reads are turned into powers.
  const std::size_t binLo = *std::min_element(first.begin(), first.end());
  const std::size_t binHi = std::max(binLo, *std::max_element(last.begin(), last.end()));

  const std::vector<double> window = hann(n);
  double windowPower = 0;
  for (const double x : window) windowPower += x;
  // A full-scale sine (amplitude 32768) peaks at 32768 * sum(window) / 2.
  const double fullScale = 32768.0 * windowPower / 2;
  // The two frames of one transform come out as (Z[k] +- conj Z[n - k]) / 2:
  // the quarter is folded into the scale.
  const double norm = 0.25 / (fullScale * fullScale);

  // Two real frames go through one complex transform, the first as the real
  // part and the second as the imaginary part; the transform of each is
  // taken apart by the symmetry of real signals' spectra. That halves the
  // transforms, which are most of the work.
  ComplexFft fft(n);
  std::vector<double> powerA(half + 1), powerB(half + 1);
  std::vector<double> row(static_cast<std::size_t>(w.columns));
  const auto addColumns = [&](const std::vector<double>& power, double weight) {
    for (std::size_t c = 0; c < row.size(); ++c) {
      double strongest = 0;
      for (std::size_t b = first[c]; b < last[c]; ++b) strongest = std::max(strongest, power[b]);
      row[c] += strongest * weight;
    }
  };
  std::vector<std::size_t> chosen;
  w.db.assign(static_cast<std::size_t>(w.rows) * static_cast<std::size_t>(w.columns), 0);
  double top = -std::numeric_limits<double>::infinity();
  for (int r = 0; r < w.rows; ++r) {
    std::fill(row.begin(), row.end(), 0.0);
    const std::size_t f0 = static_cast<std::size_t>(r) * perRow;
    const std::size_t f1 = std::min(frames, f0 + perRow);
    // The frames this row averages: all of them, or as many as asked spread
    // evenly over its time (a row of a long recording stands for more frames
    // than the picture can tell apart).
    const std::size_t count = f1 - f0;
    const std::size_t used =
        maxFramesPerRow > 0 ? std::min(count, static_cast<std::size_t>(maxFramesPerRow)) : count;
    chosen.clear();
    for (std::size_t j = 0; j < used; ++j) chosen.push_back(f0 + j * count / used);
    const double weight = 1.0 / static_cast<double>(used);
    for (std::size_t j = 0; j < chosen.size(); j += 2) {
      const bool pair = j + 1 < chosen.size();
      auto data = fft.data();
      const std::size_t a = chosen[j] * hop, b = pair ? chosen[j + 1] * hop : 0;
      for (std::size_t i = 0; i < n; ++i) {
        const double x = a + i < samples.size() ? samples[a + i] : 0.0;
        const double y = pair && b + i < samples.size() ? samples[b + i] : 0.0;
        data[i] = {x * window[i], y * window[i]};
      }
      fft.forward();
      for (std::size_t k = binLo; k < binHi; ++k) {
        const std::complex<double> z = data[k], m = std::conj(data[(n - k) % n]);
        powerA[k] = std::norm(z + m) * norm;
        powerB[k] = std::norm(z - m) * norm;
      }
      addColumns(powerA, weight);
      if (pair) addColumns(powerB, weight);
    }
    for (std::size_t c = 0; c < row.size(); ++c) {
      const double db = row[c] > 0 ? 10 * std::log10(row[c]) : -std::numeric_limits<double>::infinity();
      top = std::max(top, db);
      w.db[static_cast<std::size_t>(r) * row.size() + c] = static_cast<float>(db);
    }
  }
  w.topDb = std::isfinite(top) ? std::ceil(top) : 0;
  // The scale ends a little below the quietest twentieth of the cells (the
  // noise floor, mostly), so that the colours go to the signal; silence and
  // deep fades are cut at kWaterfallRangeDb below the strongest cell.
  std::vector<float> finite;
  finite.reserve(w.db.size());
  for (const float v : w.db) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  double floor = w.topDb - kWaterfallRangeDb;
  if (!finite.empty()) {
    const auto at = finite.begin() + static_cast<std::ptrdiff_t>(finite.size() / 20);
    std::nth_element(finite.begin(), at, finite.end());
    floor = std::floor(*at) - kWaterfallFloorMarginDb;
  }
  w.floorDb = std::clamp(floor, w.topDb - kWaterfallRangeDb, w.topDb - kWaterfallMinRangeDb);
  for (float& v : w.db) v = std::max(v, static_cast<float>(w.floorDb));
  return w;
}

Picture waterfallPicture(const Waterfall& w, const WaterfallMarks& marks) {
  constexpr int kBarLeft = kWaterfallCellsLeft + kWaterfallCellsWidth + 16;
  constexpr int kBarWidth = 14;
  static_assert(kWaterfallPictureWidth >= kBarLeft + kBarWidth + 56, "room for the colour bar's labels");
  Picture p(kWaterfallPictureWidth, kWaterfallPictureHeight, kWhite);
  const int x0 = kWaterfallCellsLeft, y0 = kWaterfallCellsTop;
  const int cw = kWaterfallCellsWidth, ch = kWaterfallCellsHeight;
  drawText(p, x0, 6, marks.title, kInk);

  const double range = w.topDb - w.floorDb;
  // The colour map in 240 steps (a third of a dB each over the deepest
  // scale, finer than the eye tells apart), so that the picture with its
  // marks keeps to a palette of 256 colours.
  constexpr int kSteps = 240;
  std::vector<Colour8> map(kSteps);
  for (int i = 0; i < kSteps; ++i) map[static_cast<std::size_t>(i)] = viridis(static_cast<double>(i) / (kSteps - 1));
  // The step nearest t, halves away from zero as lround gives them, clamped
  // to the map (a cell of no power, -inf dB, and NaN take the first): a cell
  // a call, so rounded in line here instead of by the library's lround. Below
  // 2^31 the whole part is exact and so is the fraction left.
  const auto colourOf = [&](double v) {
    const double t = range > 0 ? (v - w.floorDb) / range : 0;
    double s = t * (kSteps - 1);
    if (!(s > 0)) s = 0;
    if (s > kSteps - 1) s = kSteps - 1;
    int step = static_cast<int>(s);
    if (s - step >= 0.5) ++step;
    return map[static_cast<std::size_t>(step)];
  };
  // Each picture row is one cell row in colours, stretched across; rows of
  // the picture on the same cell row are copies of it.
  std::vector<std::uint8_t> line(static_cast<std::size_t>(cw) * 3);
  int lineOf = -2;
  for (int y = 0; y < ch; ++y) {
    const int r = w.rows > 0 ? std::min(w.rows - 1, y * w.rows / ch) : -1;
    if (r != lineOf) {
      for (int x = 0; x < cw; ++x) {
        const int c = std::min(w.columns - 1, x * w.columns / cw);
        const double v = r < 0 ? w.floorDb
                               : w.db[static_cast<std::size_t>(r) * static_cast<std::size_t>(w.columns) +
                                      static_cast<std::size_t>(c)];
        const Colour8 colour = colourOf(v);
        line[3 * static_cast<std::size_t>(x)] = colour.r;
        line[3 * static_cast<std::size_t>(x) + 1] = colour.g;
        line[3 * static_cast<std::size_t>(x) + 2] = colour.b;
      }
      lineOf = r;
    }
    std::copy(line.begin(), line.end(),
              p.rgb.begin() + static_cast<std::ptrdiff_t>(
                                  (static_cast<std::size_t>(y0 + y) * static_cast<std::size_t>(p.width) + x0) * 3));
  }
  // Frame, frequency axis below, time axis on the left.
  drawLine(p, x0 - 1, y0 - 1, x0 + cw, y0 - 1, kAxisGrey);
  drawLine(p, x0 - 1, y0 + ch, x0 + cw, y0 + ch, kAxisGrey);
  drawLine(p, x0 - 1, y0 - 1, x0 - 1, y0 + ch, kAxisGrey);
  drawLine(p, x0 + cw, y0 - 1, x0 + cw, y0 + ch, kAxisGrey);
  const auto xOf = [&](double hz) {
    return x0 + static_cast<int>(std::lround((hz - w.lowHz) / (w.highHz - w.lowHz) * cw));
  };
  const double fStep = niceStep(w.highHz - w.lowHz, 8);
  for (double f = std::ceil(w.lowHz / fStep) * fStep; f <= w.highHz + 1e-9; f += fStep) {
    const int x = xOf(f);
    drawLine(p, x, y0 + ch, x, y0 + ch + 4, kAxisGrey);
    const std::string t = number(f, fStep);
    drawText(p, x - textWidth(t) / 2, y0 + ch + 8, t, kInk);
  }
  drawText(p, x0 + cw - textWidth("Hz"), y0 + ch + 22, "Hz", kInk);
  const double shown = w.rows * w.secondsPerRow;
  const auto yOf = [&](double s) { return y0 + static_cast<int>(std::lround(s / std::max(shown, 1e-9) * ch)); };
  const double tStep = niceStep(shown, 8);
  for (double t = 0; t <= shown + 1e-9 && shown > 0; t += tStep) {
    const int y = yOf(t);
    drawLine(p, x0 - 5, y, x0 - 1, y, kAxisGrey);
    const std::string s = number(t, tStep);
    drawText(p, x0 - 8 - textWidth(s), y - 4, s, kInk);
  }
  drawText(p, 4, y0 + ch + 22, "time s", kInk);

  // The carrier grid and the band edges, as ticks above the cells.
  for (const double f : marks.carrierHz) {
    if (f < w.lowHz || f > w.highHz) continue;
    drawLine(p, xOf(f), y0 - 6, xOf(f), y0 - 2, kMarkBlue);
  }
  for (const auto& edge : {marks.bandLowHz, marks.bandHighHz}) {
    if (!edge || *edge < w.lowHz || *edge > w.highHz) continue;
    fillRect(p, xOf(*edge) - 1, y0 - 14, xOf(*edge) + 1, y0 - 2, kMarkOrange);
  }
  // The analysed samples, as a bar beside the time axis.
  if (marks.analysedFromS && marks.analysedToS && shown > 0) {
    const int ya = std::clamp(yOf(*marks.analysedFromS), y0, y0 + ch - 1);
    const int yb = std::clamp(yOf(*marks.analysedToS), ya + 1, y0 + ch);
    fillRect(p, x0 - 4, ya, x0 - 2, yb, kMarkOrange);
  }

  // The colour bar with its dB scale.
  for (int y = 0; y < ch; ++y) {
    const Colour8 c = map[static_cast<std::size_t>(std::lround((1.0 - static_cast<double>(y) / (ch - 1)) * (kSteps - 1)))];
    for (int x = 0; x < kBarWidth; ++x) p.set(kBarLeft + x, y0 + y, c);
  }
  const double dStep = niceStep(range, 8);
  for (double d = std::ceil(w.floorDb / dStep) * dStep; d <= w.topDb + 1e-9; d += dStep) {
    const int y = y0 + static_cast<int>(std::lround((w.topDb - d) / std::max(range, 1e-9) * (ch - 1)));
    drawLine(p, kBarLeft + kBarWidth, y, kBarLeft + kBarWidth + 3, y, kAxisGrey);
    drawText(p, kBarLeft + kBarWidth + 6, y - 4, number(d, dStep), kInk);
  }
  drawText(p, kBarLeft, y0 - 14, "dBFS", kInk);
  return p;
}

Picture chartPicture(const Chart& chart, int width, int height) {
  Picture p(width, height, kWhite);
  const int left = 72, right = width - 16, top = 28, bottom = height - 36;
  drawText(p, left, 8, chart.title, kInk);

  double xmin = std::numeric_limits<double>::infinity(), xmax = -xmin, ymin = xmin, ymax = -xmin;
  for (const ChartSeries& s : chart.series) {
    for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) continue;
      xmin = std::min(xmin, s.x[i]);
      xmax = std::max(xmax, s.x[i]);
      ymin = std::min(ymin, s.y[i]);
      ymax = std::max(ymax, s.y[i]);
    }
  }
  if (!std::isfinite(xmin)) xmin = 0, xmax = 1, ymin = 0, ymax = 1;
  if (chart.yFloor) ymin = *chart.yFloor;
  if (xmax <= xmin) xmax = xmin + 1;
  if (ymax <= ymin) ymax = ymin + 1;
  const double yPad = (ymax - ymin) * 0.05;
  if (!chart.yFloor) ymin -= yPad;
  ymax += yPad;
  const auto px = [&](double x) { return left + static_cast<int>(std::lround((x - xmin) / (xmax - xmin) * (right - left))); };
  const auto py = [&](double y) {
    return bottom - static_cast<int>(std::lround((std::clamp(y, ymin, ymax) - ymin) / (ymax - ymin) * (bottom - top)));
  };

  const double xs = niceStep(xmax - xmin, 8), ys = niceStep(ymax - ymin, 5);
  for (double x = std::ceil(xmin / xs) * xs; x <= xmax + 1e-12; x += xs) {
    drawLine(p, px(x), top, px(x), bottom, kGridGrey);
    const std::string t = number(x, xs);
    drawText(p, px(x) - textWidth(t) / 2, bottom + 6, t, kInk);
  }
  for (double y = std::ceil(ymin / ys) * ys; y <= ymax + 1e-12; y += ys) {
    drawLine(p, left, py(y), right, py(y), kGridGrey);
    const std::string t = number(y, ys);
    drawText(p, left - 6 - textWidth(t), py(y) - 4, t, kInk);
  }
  drawLine(p, left, top, left, bottom, kAxisGrey);
  drawLine(p, left, bottom, right, bottom, kAxisGrey);
  drawText(p, right - textWidth(chart.xLabel), bottom + 20, chart.xLabel, kInk);
  drawText(p, 4, 8 + 12, chart.yLabel, kInk);

  for (const ChartMarker& m : chart.markers) {
    if (m.x < xmin || m.x > xmax) continue;
    for (int y = top; y <= bottom; y += 2) p.set(px(m.x), y, m.colour);
  }
  const int baseline = py(chart.yFloor ? *chart.yFloor : std::clamp(0.0, ymin, ymax));
  for (const ChartSeries& s : chart.series) {
    bool joined = false;  // a Line continues from (px0, py0)
    int px0 = 0, py0 = 0;
    for (std::size_t i = 0; i < s.x.size() && i < s.y.size(); ++i) {
      if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i])) {
        joined = false;
        continue;
      }
      const int x = px(s.x[i]), y = py(s.y[i]);
      switch (s.kind) {
        case ChartSeries::Kind::Line:
          if (joined) drawLine(p, px0, py0, x, y, s.colour);
          joined = true;
          px0 = x;
          py0 = y;
          break;
        case ChartSeries::Kind::Bars:
          fillRect(p, x - 1, baseline, x + 1, y, s.colour);
          break;
        case ChartSeries::Kind::Points:
          fillRect(p, x - 2, y - 2, x + 2, y + 2, s.colour);
          break;
      }
    }
  }
  // Legend: the series and the markers that have names, along the top.
  int lx = right;
  const auto legend = [&](const std::string& name, Colour8 c) {
    if (name.empty()) return;
    lx -= textWidth(name) + 18;
    fillRect(p, lx, 9, lx + 8, 15, c);
    drawText(p, lx + 12, 8, name, kInk);
  };
  for (auto it = chart.markers.rbegin(); it != chart.markers.rend(); ++it) legend(it->label, it->colour);
  for (auto it = chart.series.rbegin(); it != chart.series.rend(); ++it) legend(it->name, it->colour);
  return p;
}

Picture diagramPicture(std::span<const std::complex<double>> points, int size, Colour8 dotColour) {
  Picture p(size, size, kWhite);
  const int c = size / 2;
  drawLine(p, 0, c, size - 1, c, kGridGrey);
  drawLine(p, c, 0, c, size - 1, kGridGrey);
  double radius = 0;
  for (const auto& z : points) {
    if (std::isfinite(std::abs(z))) radius = std::max(radius, std::abs(z));
  }
  const double scale = radius > 0 ? (size / 2 - 4) / radius : 0;
  for (const auto& z : points) {
    if (!std::isfinite(std::abs(z))) continue;
    // Positive imaginary parts lie below, as on the analyser's screen.
    const int x = c + static_cast<int>(std::lround(z.real() * scale));
    const int y = c + static_cast<int>(std::lround(z.imag() * scale));
    fillRect(p, x - 1, y - 1, x + 1, y + 1, dotColour);
  }
  fillRect(p, c - 1, c - 1, c + 1, c + 1, Colour8{200, 30, 30});
  return p;
}

Picture diagramSheet(const std::string& title, std::span<const ChannelDiagrams> channels, int perRow) {
  constexpr int kPanel = kDiagramSheetPanel, kPad = 6, kGap = 10, kTitle = 24;
  constexpr int kCaption = 16;                      // the channel's line above its diagrams
  constexpr int kVerdict = 2 * (kGlyph + 4) + 4;    // two lines under each diagram
  constexpr int kCellWidth = 2 * kPanel + 3 * kPad;
  constexpr int kCellHeight = kPad + kCaption + kPanel + kVerdict;
  constexpr Colour8 kGood{43, 138, 62}, kPoor{134, 142, 150}, kPoorDots{110, 110, 110}, kCellLine{220, 220, 220};
  perRow = std::max(1, perRow);
  const int count = static_cast<int>(channels.size());
  const int rows = std::max(1, (count + perRow - 1) / perRow);
  const int cols = std::max(1, std::min(count, perRow));
  Picture p(kGap + cols * (kCellWidth + kGap), kTitle + rows * (kCellHeight + kGap), kWhite);
  drawText(p, kGap, 8, title, kInk);
  // Text centred under a diagram; a text wider than the diagram reaches
  // into the padding on both sides.
  const auto centred = [&](int x, int y, const std::string& text, Colour8 c) {
    drawText(p, x + (kPanel - textWidth(text)) / 2, y, text, c);
  };
  for (int i = 0; i < count; ++i) {
    const ChannelDiagrams& d = channels[static_cast<std::size_t>(i)];
    const int x = kGap + (i % perRow) * (kCellWidth + kGap);
    const int y = kTitle + (i / perRow) * (kCellHeight + kGap);
    drawLine(p, x, y, x + kCellWidth - 1, y, kCellLine);
    drawLine(p, x, y + kCellHeight - 1, x + kCellWidth - 1, y + kCellHeight - 1, kCellLine);
    drawLine(p, x, y, x, y + kCellHeight - 1, kCellLine);
    drawLine(p, x + kCellWidth - 1, y, x + kCellWidth - 1, y + kCellHeight - 1, kCellLine);
    drawText(p, x + kPad, y + kPad + 2, "channel " + std::to_string(d.channel), kInk);
    const struct {
      const char* name;
      const std::vector<std::complex<double>>* points;
      bool good;
      const std::string* scatter;
    } modes[] = {{"DPSK", &d.dpsk, d.dpskGood, &d.dpskScatter}, {"QAM", &d.qam, d.qamGood, &d.qamScatter}};
    for (int m = 0; m < 2; ++m) {
      const int px = x + kPad + m * (kPanel + kPad), py = y + kPad + kCaption;
      const Picture one = diagramPicture(*modes[m].points, kPanel, modes[m].good ? kMarkBlue : kPoorDots);
      for (int yy = 0; yy < kPanel; ++yy) {
        std::copy_n(one.rgb.begin() + static_cast<std::ptrdiff_t>(yy) * kPanel * 3, kPanel * 3,
                    p.rgb.begin() + (static_cast<std::ptrdiff_t>(py + yy) * p.width + px) * 3);
      }
      const Colour8 ink = modes[m].good ? kGood : kPoor;
      centred(px, py + kPanel + 4, std::string(modes[m].name) + (modes[m].good ? " good" : " not good"), ink);
      centred(px, py + kPanel + 4 + kGlyph + 4, "scatter " + *modes[m].scatter, ink);
    }
  }
  return p;
}

}  // namespace ofdm
