/*
 * Turns analysed recordings into one self-contained HTML page and into separate PNG pictures.
 * addPictureData comes first: it reads the samples, computes the waterfall and the carrier powers
 * on the grid found in the JSON report, and encodes the pictures into a PageRecording whose
 * figures are already filled. From that record sectionHtml writes tables, embedded pictures and a
 * JSON block of chart data, which the page's own script draws in the browser. reportPageHtml joins
 * the sections behind one head holding styles and scripts. recordingPngs takes the same record and
 * draws the charts itself, through the same data builders where they matter, so page and pictures
 * agree.
 */
#include "tools/report_page.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "estimate/blind_estimate.h"
#include "estimate/fft.h"
#include "input/sound_file_reader.h"

namespace ofdm {

// The chart library's minified script and style, embedded by the build
// (empty when the build could not install it).
extern const bool kChartLibraryEmbedded;
// These three are read as null-terminated text, since reportPageHtml turns them into a string or a
// string_view without giving a length. The embedded bytes must therefore end in a zero and hold
// none before it.
extern const char kChartLibraryScript[];
extern const char kChartLibraryStyle[];
extern const char kChartLibraryVersion[];

namespace {

// Rows asked of computeWaterfall for the picture; the carrier powers ask for a single row instead.
constexpr int kWaterfallRows = 400;
// Frames a waterfall row averages at most: a row of a long recording covers
// more of them than its one line of pixels can show.
constexpr int kWaterfallFramesPerRow = 8;
constexpr int kCarrierPowerFrames = 256;  // frames the carrier powers average at most
// The same limit holds for the grid ticks above the waterfall, because ticks and bars both run
// from kFirst to kLast.
constexpr int kMaxCarriers = 2048;    // bars on the carrier chart, at most
constexpr double kMinViewHz = 1000;   // Hz: the band of interest shows at least this much on each side
constexpr int kDiagramsPerRow = 4;    // channels a row of the diagrams' sheet (some 1000 pixels)
// Bounds the size asked of fastFftSize, so that a small spacing cannot demand a huge transform: at
// 48000 Hz with carriers 1 Hz apart the carrier powers would ask for 8 * 48000 = 384000 points and
// are held to 65536.
constexpr std::size_t kMaxFftSize = 65536;

// ---- text ----

std::string escapeHtml(std::string_view text) {
  // Built character by character into a new string, so the ampersands of the entities written here
  // are not escaped again. Both quotes are replaced as well, because the result also goes into
  // attribute values such as the alternative text of a picture.
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// JSON inside a script element: "</" would end the element, so the slash is
// escaped, which JSON allows.
std::string scriptJson(const nlohmann::json& j) {
  // The replace handler puts the Unicode replacement character where a string is not valid UTF-8;
  // the default handler would throw and lose the whole page.
  const std::string text = j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The backslash goes in right after the less-than sign, before the slash is copied on the next
    // turn. The bound on i + 1 lets a text end in a less-than sign.
    out += text[i];
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
  }
  return out;
}

// Script text that may not hold "</script" as it stands.
std::string scriptText(std::string_view text) {
  std::string out(text);
  // Two characters become three, and stepping on by 2 lands on the slash, past the rewritten
  // start, so the search moves forward and ends. Inside a script's string or regular expression
  // the escaped slash still means a slash.
  for (std::size_t at = 0; (at = out.find("</script", at)) != std::string::npos; at += 2) out.replace(at, 2, "<\\/");
  return out;
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four digits for every three bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8 digits, padding
  // included.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size rather than i < size - 2, which would wrap round to a huge unsigned
  // number for an input of 0 or 1 byte.
  for (; i + 2 < bytes.size(); i += 3) {
    // Three bytes make 24 bits, cut into four groups of 6 from the top. The bytes 77, 97, 110 make
    // 0x4D616E, the groups 19, 22, 5, 46 and the digits TWFu.
    const unsigned v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
    out += kDigits[v & 63];
  }
  // One byte left gives two digits and two equals signs, two bytes left give three digits and one.
  // Missing low bytes count as zero bits. Input whose length is a multiple of three, the empty one
  // included, skips this.
  if (i < bytes.size()) {
    const unsigned v = (bytes[i] << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Pictures have to travel inside the page in this form: the content security policy reportPageHtml
// writes admits images from data URIs only.
std::string dataUri(const std::vector<std::uint8_t>& png) { return "data:image/png;base64," + base64(png); }

std::string formatNumber(double v) {
  // Six significant digits, trailing zeros dropped: 46.875 stays as it is, 1234567 becomes
  // 1.23457e+06. The longest result, with sign and three-digit exponent, fits the buffer easily.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.6g", v);
  return buf;
}

std::string formatValue(const nlohmann::json& v) {
  // An en dash stands for a field that is present but null; an absent field gets no row at all in
  // tableRows.
  if (v.is_null()) return "\u2013";
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  // Has to be asked before is_number, which is true for integers too: otherwise 1234567 samples
  // would be printed as 1.23457e+06.
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return formatNumber(v.get<double>());
  if (v.is_string()) return v.get<std::string>();
  return v.dump();
}

double number(const nlohmann::json& j, const char* key, double fallback = 0) {
  // Absent, null and non-numeric values all give the fallback. With the usual fallback of 0 the
  // callers need just one test, "greater than 0", to learn whether a spacing, a rate or a length
  // is known.
  if (!j.is_object()) return fallback;
  const auto it = j.find(key);
  return it != j.end() && it->is_number() ? it->get<double>() : fallback;
}

// ---- the grid and the band ----

struct Grid {
  // Example for the two fields: with a spacing of 50 Hz and an offset of 0.5, carrier 0 lies at 25
  // Hz and carrier 3 at 175 Hz.
  double spacing = 0;  // Hz
  double offset = 0;   // carriers at (k + offset) * spacing
  // The defaults describe an empty band. Users test last against first before deriving a frequency
  // range from them.
  int first = 0, last = -1;
  // Tells sectionHtml whose grid to name in the note under the carrier chart.
  bool fromEstimate = false;
};

std::optional<Grid> gridOf(const nlohmann::json& report) {
  const auto e = report.find("estimate");
  // A usable estimate wins over the analysis, and counts even when the report holds an error, so a
  // recording the analysis gave up on can still show its carriers.
  if (e != report.end() && e->is_object() && number(*e, "spacing") > 0) {
    return Grid{number(*e, "spacing"), number(*e, "gridOffset"), static_cast<int>(number(*e, "firstCarrier")),
                static_cast<int>(number(*e, "lastCarrier")), true};
  }
  // The analysis's spacing is taken only from a report without an error. When neither source has a
  // spacing above 0 the result is empty, and the waterfall then shows the full band without ticks
  // or carrier chart.
  if (number(report, "deltaF") > 0 && !report.contains("error")) {
    return Grid{number(report, "deltaF"), number(report, "channelShift"),
                static_cast<int>(number(report, "firstChannel")), static_cast<int>(number(report, "lastChannel")),
                false};
  }
  return std::nullopt;
}

// The classes of the estimate's carriers when it gives them: a list of
// objects naming the carrier and its class (the estimate's own: `k`, its
// `modulation`, and `pilot` for a carrier that sounds on the pilot symbols
// only), or of bare carrier numbers (occupied); and the estimate's
// `pilotCarriers`, which lie outside its band.
std::map<int, std::string> estimateClasses(const nlohmann::json& report) {
  std::map<int, std::string> classes;
  const auto e = report.find("estimate");
  if (e == report.end() || !e->is_object()) return classes;
  // Entered first, so that an entry of the carriers list for the same number, read below, replaces
  // it.
  if (const auto pilots = e->find("pilotCarriers"); pilots != e->end() && pilots->is_array()) {
    for (const nlohmann::json& k : *pilots) {
      if (k.is_number_integer()) classes[k.get<int>()] = "pilot";
    }
  }
  const auto list = e->find("carriers");
  if (list == e->end() || !list->is_array()) return classes;
  for (const nlohmann::json& c : *list) {
    if (c.is_number_integer()) {
      classes[c.get<int>()] = "occupied";
      continue;
    }
    if (!c.is_object()) continue;
    std::optional<int> k;
    // The first of these keys that holds an integer names the carrier; an entry with none of them
    // is passed over.
    for (const char* key : {"carrier", "k", "number", "index", "channel"}) {
      if (c.contains(key) && c[key].is_number_integer()) {
        k = c[key].get<int>();
        break;
      }
    }
    if (!k) continue;
    std::string kind = "occupied";
    // A true pilot flag outranks any class text: an entry with k 7, pilot true and some modulation
    // becomes "pilot" and its modulation is not looked at.
    if (c.contains("pilot") && c["pilot"].is_boolean() && c["pilot"].get<bool>()) {
      classes[*k] = "pilot";
      continue;
    }
    // The first key with a string value gives the class, kept word for word. An entry with none
    // stays "occupied", as being listed already says that much.
    for (const char* key : {"class", "kind", "type", "modulation"}) {
      if (c.contains(key) && c[key].is_string()) {
        kind = c[key].get<std::string>();
        break;
      }
    }
    classes[*k] = kind;
  }
  return classes;
}

std::pair<double, double> viewOf(const std::optional<Grid>& grid, double rate) {
  const double nyquist = rate / 2;
  // Without a grid, or with an empty band, everything from 0 to half the sampling rate is shown.
  if (!grid || grid->last < grid->first) return {0, nyquist};
  const double lo = (grid->first + grid->offset) * grid->spacing;
  const double hi = (grid->last + grid->offset) * grid->spacing;
  const double centre = (lo + hi) / 2;
  // The view reaches the band's own width to each side of its centre, so it is twice as wide as
  // the band. A band from 1000 to 2000 Hz gives 500 to 2500 Hz; one from 500 to 700 Hz would give
  // 400 to 800 Hz and is widened to the minimum, -400 to 1600 Hz.
  const double half = std::max(hi - lo, kMinViewHz);
  double a = centre - half, b = centre + half;
  // A view that sticks out below 0 is moved up, not cut: -400 to 1600 Hz becomes 0 to 2000 Hz. The
  // upper edge must be moved first, because it needs the negative value of a.
  if (a < 0) b -= a, a = 0;
  // The same at the top, where the view moves down as far as 0 allows: at a rate of 8000 Hz, 2800
  // to 4800 Hz becomes 2000 to 4000 Hz.
  if (b > nyquist) a = std::max(0.0, a - (b - nyquist)), b = nyquist;
  // The negated comparison is also true for NaN, so edges that are not numbers end in the full
  // band too.
  if (!(b > a)) return {0, nyquist};
  return {a, b};
}

std::size_t fftSizeFor(double points) {
  // The clamp comes before the conversion because turning a double beyond the range of size_t into
  // one is undefined behaviour.
  return fastFftSize(static_cast<std::size_t>(std::clamp(points, 64.0, static_cast<double>(kMaxFftSize))));
}

}  // namespace

namespace {

// The verdict of one channel in one mode, from the report's channels list.
struct Verdict {
  // The defaults are also what verdictOf returns for a channel or mode missing from the report:
  // not good, scatter 0.
  bool good = false;
  double scatter = 0;
};

Verdict verdictOf(const nlohmann::json& report, int channel, const char* mode) {
  const auto list = report.find("channels");
  if (list == report.end() || !list->is_array()) return {};
  for (const nlohmann::json& c : *list) {
    // An entry without a channelNumber reads as -1. Searching goes on past an entry of the right
    // channel that lacks this mode.
    if (c.value("channelNumber", -1) != channel || !c.contains(mode)) continue;
    return {c[mode].value("phaseDiagramGood", false), c[mode].value("diagramScatter", 0.0)};
  }
  return {};
}

// Both are declared ahead because addPictureData calls them before their definitions. The unnamed
// namespaces of one source file are one and the same, so the later blocks define these very
// functions.
void addWaterfallAndCarriers(const std::string& path, const nlohmann::json& report, const WholeRecording& whole,
                             PageRecording& page);
Picture diagramsPicture(const PageRecording& r);

}  // namespace

PageThreads pageThreads(std::size_t recordings, int processors) {
  constexpr int kMaxPool = 4;
  PageThreads t;
  // A processor count of 0, which the standard library may report when it does not know, is
  // treated as 1.
  processors = std::max(1, processors);
  // At least one thread even for no recordings, so the division below has a divisor. 3 recordings
  // on 8 processors give a pool of 3 with 8 / 3 = 2 threads each, 10 recordings a pool of 4 with 2
  // each, and a single one a pool of 1 with all 8. Pool times threads stays within the processor
  // count.
  t.pool = static_cast<int>(std::clamp<std::size_t>(recordings, 1, static_cast<std::size_t>(std::min(processors, kMaxPool))));
  t.perRecording = std::max(1, processors / t.pool);
  return t;
}

long long pageSampleLimit(Real samplingFrequency) {
  // The larger of the two needs, so that one reading can serve both the waterfall and the blind
  // estimate. It is handed to readWholeRecording as a function, as the estimate's share depends on
  // the sampling frequency.
  return std::max(kWaterfallMaxSamples, estimateSampleLimit(samplingFrequency));
}

void addPictureData(const std::string& path, const nlohmann::json& report, PageRecording& page) {
  WholeRecording whole;
  try {
    whole = readWholeRecording(path, pageSampleLimit);
  } catch (const std::bad_alloc&) {
    // The throw comes before the assignment, so whole still has no samples, and the message ends
    // up in waterfallError. The section is then written without a waterfall instead of the whole
    // page failing.
    whole.error = "not enough memory for the waterfall";
  } catch (const std::length_error&) {
    // A vector throws length_error, not bad_alloc, when asked for more elements than it can ever
    // hold; for the reader of the page the cause is the same.
    whole.error = "not enough memory for the waterfall";
  }
  addPictureData(path, report, whole, page);
}

void addPictureData(const std::string& path, const nlohmann::json& report, const WholeRecording& whole,
                    PageRecording& page) {
  // What an earlier call drew goes first: the carriers and marks would
  // otherwise be added to the old ones.
  page.recordedRate = 0;
  // The figures are not reset: they come from the analysis, have to be in the page before this
  // call, and are read below for the analysed window and the diagrams.
  page.waterfall.reset();
  page.waterfallError.clear();
  page.marks = {};
  page.carriers.clear();
  page.waterfallPng.clear();
  page.diagramsPng.clear();
  addWaterfallAndCarriers(path, report, whole, page);
  // Drawn after addWaterfallAndCarriers, which completes the marks. The encoded bytes are kept so
  // that the page section and recordingPngs can both use them; each of the two draws the picture
  // again when it finds them empty.
  if (page.waterfall) page.waterfallPng = pictureToPng(waterfallPicture(*page.waterfall, page.marks));
  if (!page.figures.diagrams.empty()) page.diagramsPng = pictureToPng(diagramsPicture(page));
}

namespace {

void addWaterfallAndCarriers(const std::string& path, const nlohmann::json& report, const WholeRecording& whole,
                             PageRecording& page) {
  // File and report are set before the samples are looked at, so a recording without usable
  // samples still gets its heading, tables and JSON. diagramsPicture also needs the report in
  // place, as it looks up the verdicts there.
  page.file = path;
  page.report = report;
  // The negated test rejects a NaN rate as well as 0; the rate divides below.
  if (!whole.error.empty() || whole.samples.empty() || !(whole.samplingFrequency > 0)) {
    page.waterfallError = whole.error.empty() ? "no samples" : whole.error;
    return;
  }
  // The waterfall's frames end at kWaterfallMaxSamples even when the
  // estimate's reading went further.
  const std::span<const double> samples =
      std::span<const double>(whole.samples)
          .first(static_cast<std::size_t>(std::min<long long>(static_cast<long long>(whole.samples.size()),
                                                              kWaterfallMaxSamples)));
  const double rate = whole.samplingFrequency;
  page.recordedRate = rate;
  const std::optional<Grid> grid = gridOf(report);
  const auto [lo, hi] = viewOf(grid, rate);
  // With a grid, 2 * rate / spacing points put two bins in each carrier spacing: 8000 Hz and 50 Hz
  // ask for 320 points, 25 Hz a bin. Without one, rate / 20 points ask for bins of 20 Hz.
  const std::size_t n = grid ? fftSizeFor(2 * rate / grid->spacing) : fftSizeFor(rate / 20);
  page.waterfall = computeWaterfall(samples, rate, lo, hi, n, kWaterfallCellsWidth, kWaterfallRows, kWaterfallFramesPerRow);

  const std::string name = std::filesystem::path(path).filename().string();
  // snprintf cuts what does not fit, so a very long file name costs the title its end. The seconds
  // given are those of the samples shown, after the limit above, not necessarily of the whole
  // recording.
  char title[160];
  std::snprintf(title, sizeof title, "%s: %g Hz, %.1f s", name.c_str(), rate,
                static_cast<double>(samples.size()) / rate);
  page.marks.title = title;
  // Start and length are counted in samples at the recorded rate, hence the division by that rate:
  // a start at sample 16000 of an 8000 Hz recording is marked at 2 s. After an error no window is
  // marked.
  if (!report.contains("error")) {
    page.marks.analysedFromS = static_cast<double>(page.figures.analysedStart) / rate;
    page.marks.analysedToS = static_cast<double>(page.figures.analysedStart + page.figures.analysedLength) / rate;
  }
  if (!grid) return;

  // The lowest carrier inside the view whose column, a quarter spacing to each side, does not
  // reach below 0 Hz. With offset 0 the second limit is ceil(0.25) = 1, so the carrier at 0 Hz is
  // left out; with offset 0.5 it is ceil(-0.25) = 0 and carrier 0, half a spacing up, stays.
  const int kFirst = std::max(static_cast<int>(std::ceil(lo / grid->spacing - grid->offset)),
                              static_cast<int>(std::ceil(0.25 - grid->offset)));
  // The highest carrier inside the view, cut so that kFirst to kLast counts kMaxCarriers at most.
  const int kLast = std::min(static_cast<int>(std::floor(hi / grid->spacing - grid->offset)), kFirst + kMaxCarriers - 1);
  for (int k = kFirst; k <= kLast; ++k) page.marks.carrierHz.push_back((k + grid->offset) * grid->spacing);
  if (grid->last >= grid->first) {
    // Half a spacing outside the outermost carriers, so the edges fall between carriers: 20 to 40
    // at 50 Hz and offset 0 gives 975 and 2025 Hz.
    page.marks.bandLowHz = (grid->first + grid->offset - 0.5) * grid->spacing;
    page.marks.bandHighHz = (grid->last + grid->offset + 0.5) * grid->spacing;
  }
  // With no carrier in the view the column count below would not be positive.
  if (kLast < kFirst) return;

  // The power of every carrier: one row averaging the whole recording (a
  // few hundred frames spread over it are as good an average), a
  // column of half a spacing centred on each carrier (every other column),
  // bins of an eighth of a spacing, so a column holds the strongest bin
  // within a quarter spacing of its carrier.
  const Waterfall power =
      computeWaterfall(samples, rate, (kFirst + grid->offset - 0.25) * grid->spacing,
                       (kLast + grid->offset + 0.25) * grid->spacing, fftSizeFor(8 * rate / grid->spacing),
                       2 * (kLast - kFirst) + 1, 1, kCarrierPowerFrames);
  const std::map<int, std::string> classes = estimateClasses(report);
  for (int k = kFirst; k <= kLast; ++k) {
    PageCarrier c;
    c.number = k;
    c.hz = (k + grid->offset) * grid->spacing;
    // Carriers sit in the even columns. Three carriers make 2 * 2 + 1 = 5 columns over 2.5
    // spacings, half a spacing each, and the carriers are in columns 0, 2 and 4; the odd ones
    // cover the gaps between them. Without a row there is no cell to read.
    c.db = power.rows > 0 ? power.db[static_cast<std::size_t>(2 * (k - kFirst))] : 0;
    if (!classes.empty()) {
      const auto it = classes.find(k);
      c.kind = it != classes.end() ? it->second : "empty";
    } else {
      // With no class known, the grid's first and last carrier decide. The view is wider than the
      // band, so carriers outside it appear too, as "empty".
      c.kind = k >= grid->first && k <= grid->last ? "occupied" : "empty";
    }
    page.carriers.push_back(std::move(c));
  }
}

}  // namespace

// reportPageHtml does not consult this flag. In a page without the library, the script catches the
// failure of each chart and writes a message in its readout line.
bool chartLibraryEmbedded() { return kChartLibraryEmbedded; }

namespace {

// ---- the tables ----

struct Field {
  // Looked up in the JSON object and also printed in the last column of the row, so a reader can
  // find the value in the JSON below.
  const char* key;
  const char* label;
  // More than a caption: the exact texts "samples" and "sample" make tableRows add the time in
  // milliseconds.
  const char* unit;
};

// The order here is the order of the rows. A key the report lacks is passed over, and a scalar the
// list lacks still gets a row, under its bare JSON name.
constexpr Field kAnalysisFields[] = {
    {"samplingFrequency", "sampling frequency (analysed)", "Hz"},
    {"recordedSamplingFrequency", "sampling frequency (recorded)", "Hz"},
    {"acfLength", "ACF points", ""},
    {"acfExtremum", "ACF extremum (normalised)", ""},
    {"acfExtremumIndex", "ACF extremum index", ""},
    {"acfGrade", "ACF grade", ""},
    {"acfClearanceGood", "ACF clearance good", ""},
    {"acfLocalPeak", "ACF local peak", ""},
    {"spectrumShiftSuspected", "spectrum shift suspected", ""},
    {"acfLag", "useful length", "samples"},
    {"baudSearchFrom", "symbol length search from", "samples"},
    {"baudCandidateCount", "symbol length candidates", ""},
    {"bestBaudCandidate", "best candidate", ""},
    {"reliable", "reliable", ""},
    {"baudLength", "symbol length", "samples"},
    {"firstBaudEdge", "first symbol edge", "sample"},
    {"deltaF", "subcarrier spacing (deltaF)", "Hz"},
    {"channelShift", "grid shift", "\u00d7 deltaF"},
    {"firstChannel", "first channel", ""},
    {"lastChannel", "last channel", ""},
};

constexpr Field kSpectrumFields[] = {
    {"spectrumSampleCount", "long spectrum points", ""},
    {"smallFrequencyInterval", "frequency step", "Hz"},
    {"first", "first strong frequency", "Hz"},
    {"last", "last strong frequency", "Hz"},
};

// Shown with rate 0, so no milliseconds are added to the sample counts: they are at the recorded
// rate, not the analysed one, and both main lengths have their own rows in ms.
constexpr Field kEstimateFields[] = {
    {"usefulLength", "useful length", "samples"},
    {"usefulMs", "useful length", "ms"},
    {"symbolLength", "symbol length", "samples"},
    {"symbolMs", "symbol length", "ms"},
    {"guardLength", "guard length", "samples"},
    {"spacing", "carrier spacing", "Hz"},
    {"symbolRate", "symbol rate", "Bd"},
    {"gridOffset", "grid offset", "\u00d7 spacing"},
    {"firstCarrier", "first carrier", ""},
    {"lastCarrier", "last carrier", ""},
    {"carrierCount", "carriers", ""},
    {"lowestCarrierHz", "lowest carrier", "Hz"},
    {"highestCarrierHz", "highest carrier", "Hz"},
    {"firstSymbolStart", "first symbol start", "sample"},
    {"samplesUsed", "samples used", "samples"},
    {"confidence", "confidence", ""},
};

// Rows for the fields listed, in their order, then every other scalar field
// of the object (fields a newer report adds) without a unit.
std::string tableRows(const nlohmann::json& object, std::span<const Field> fields, const std::set<std::string>& skip,
                      double rate) {
  std::string out;
  // Starts as the names to leave out and gathers each listed field as it is shown, so the second
  // loop repeats none. The skip set acts on that second loop alone; a listed field is shown
  // regardless.
  std::set<std::string> shown(skip);
  const auto row = [&](const std::string& label, const std::string& value, const std::string& unit,
                       const std::string& key) {
    out += "<tr><th scope=\"row\">" + escapeHtml(label) + "</th><td class=\"num\">" + escapeHtml(value) +
           "</td><td>" + escapeHtml(unit) + "</td><td class=\"key\">" + escapeHtml(key) + "</td></tr>\n";
  };
  for (const Field& f : fields) {
    const auto it = object.find(f.key);
    if (it == object.end()) continue;
    shown.insert(f.key);
    std::string value = formatValue(*it);
    std::string unit = f.unit;
    // 256 samples at 8000 Hz become "256 (32 ms)". A rate of 0 turns this off, and a null value
    // keeps its dash.
    if (rate > 0 && it->is_number() && (unit == "samples" || unit == "sample")) {
      value += " (" + formatNumber(it->get<double>() / rate * 1000) + " ms)";
    }
    row(f.label, value, unit, f.key);
  }
  // The JSON library's default object keeps its keys sorted, so the fields without a label come in
  // alphabetical order.
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (shown.count(it.key()) || it->is_object() || it->is_array()) continue;
    row(it.key(), formatValue(*it), "", it.key());
  }
  return out;
}

std::string table(const std::string& caption, const std::string& rows) {
  // No rows, no table: an empty heading would suggest figures that are not there. The rows are
  // markup already and go in as they are, while the caption is escaped here.
  if (rows.empty()) return {};
  return "<table class=\"figures\"><caption>" + escapeHtml(caption) +
         "</caption><thead><tr><th>figure</th><th>value</th><th>unit</th><th>field</th></tr></thead><tbody>\n" +
         rows + "</tbody></table>\n";
}

// ---- the charts' data ----

nlohmann::json acfData(const PageRecording& r) {
  const nlohmann::json& j = r.report;
  // The analysed rate, because the lags count samples of the analysed window, which may have been
  // decimated from the recorded rate. The page uses it to show a lag in milliseconds.
  const double rate = number(j, "samplingFrequency");
  nlohmann::json x = nlohmann::json::array(), y = nlohmann::json::array();
  for (std::size_t i = 0; i < r.figures.acf.size(); ++i) {
    x.push_back(i);
    y.push_back(r.figures.acf[i]);
  }
  nlohmann::json marks = nlohmann::json::array();
  const auto mark = [&](double at, const std::string& label, const char* colour) {
    // An absent figure arrives as 0 and gets no mark.
    if (at > 0) marks.push_back({{"x", at}, {"label", label}, {"colour", colour}});
  };
  mark(number(j, "acfLag"), "useful length", "#d9480f");
  mark(number(j, "baudLength"), "symbol length", "#5f3dc4");
  const auto e = j.find("estimate");
  if (e != j.end() && e->is_object() && rate > 0) {
    // The estimate's own sample counts belong to the recorded rate and would miss the peak on this
    // axis. Going through milliseconds fixes the unit: 32 ms at an analysed rate of 8000 Hz is lag
    // 256.
    mark(number(*e, "usefulMs") / 1000 * rate, "useful length (estimate)", "#2b8a3e");
    mark(number(*e, "symbolMs") / 1000 * rate, "symbol length (estimate)", "#1971c2");
  }
  return {{"x", x}, {"y", y}, {"marks", marks}, {"rate", rate}};
}

nlohmann::json carrierData(const PageRecording& r) {
  nlohmann::json hz = nlohmann::json::array(), db = nlohmann::json::array(), kind = nlohmann::json::array(),
                 k = nlohmann::json::array();
  for (const PageCarrier& c : r.carriers) {
    hz.push_back(c.hz);
    db.push_back(c.db);
    kind.push_back(c.kind);
    k.push_back(c.number);
  }
  // Four parallel lists: entry i of each belongs to the same carrier, and the page's script reads
  // them by that shared index.
  return {{"hz", hz}, {"db", db}, {"kind", kind}, {"number", k}};
}

nlohmann::json spectrumData(const PageRecording& r) {
  // A report without a spectrum gives an empty object and so a step of 0.
  const double step = number(r.report.value("spectrum", nlohmann::json::object()), "smallFrequencyInterval");
  nlohmann::json x = nlohmann::json::array(), y = nlohmann::json::array(), strong = nlohmann::json::array();
  for (std::size_t i = 0; i < r.figures.spectrum.size(); ++i) {
    // Entry 0 is point 1, since the point at 0 Hz is not in the list: with a step of 5 Hz the
    // first bar stands at 5 Hz.
    x.push_back(static_cast<double>(i + 1) * step);
    y.push_back(r.figures.spectrum[i]);
  }
  // Passed on as point numbers counted from 1; both the page's script and spectrumChart subtract 1
  // to find the entry.
  for (const long long k : r.figures.strongPoints) strong.push_back(k);
  return {{"x", x}, {"y", y}, {"strong", strong}, {"step", step}};
}

// The phase diagrams' sheet, for the page and for --png alike.
Picture diagramsPicture(const PageRecording& r) {
  std::vector<ChannelDiagrams> channels;
  for (const ReportFigures::Diagram& d : r.figures.diagrams) {
    // The points come from the figures and the verdicts from the report's channels list; the
    // channel number joins them.
    const Verdict dpsk = verdictOf(r.report, d.channel, "dpsk"), qam = verdictOf(r.report, d.channel, "qam");
    char a[32], b[32];
    std::snprintf(a, sizeof a, "%.3g", dpsk.scatter);
    std::snprintf(b, sizeof b, "%.3g", qam.scatter);
    channels.push_back({d.channel, d.dpsk, d.qam, dpsk.good, qam.good, a, b});
  }
  return diagramSheet("Phase diagrams: DPSK and QAM of each channel, the verdict under each", channels,
                      kDiagramsPerRow);
}

// ---- the pictures for --png (the page draws its charts itself) ----

Chart acfChart(const PageRecording& r) {
  Chart c;
  c.title = "ACF over the analysed window";
  c.xLabel = "lag, samples";
  c.yLabel = "ACF";
  ChartSeries s;
  s.colour = {30, 90, 200};
  for (std::size_t i = 0; i < r.figures.acf.size(); ++i) {
    s.x.push_back(static_cast<double>(i));
    s.y.push_back(r.figures.acf[i]);
  }
  c.series.push_back(std::move(s));
  // Takes the marks from the page's own data, so the picture carries the same lines at the same
  // lags, the conversion of the estimate's times included.
  const nlohmann::json data = acfData(r);
  for (const nlohmann::json& m : data["marks"]) {
    const std::string hex = m["colour"].get<std::string>();
    // Reads two hexadecimal digits from the given place. "#d9480f" gives 217, 72 and 15 from
    // places 1, 3 and 5, so every mark colour in acfData has to be written with six digits.
    const auto byte = [&](int at) { return static_cast<std::uint8_t>(std::stoi(hex.substr(at, 2), nullptr, 16)); };
    c.markers.push_back({m["x"].get<double>(), {byte(1), byte(3), byte(5)}, m["label"].get<std::string>()});
  }
  return c;
}

Colour8 kindColour(const std::string& kind) {
  // The same three colours as kindColours in the page's script; change them together. A class
  // unknown to both is blue here, while the page takes one of its spare colours.
  if (kind == "pilot") return {230, 120, 20};
  if (kind == "empty" || kind == "unused" || kind == "off") return {170, 170, 170};
  return {30, 90, 200};
}

Chart carrierChart(const PageRecording& r) {
  Chart c;
  c.title = "Power of the carriers on the grid";
  c.xLabel = "Hz";
  c.yLabel = "dBFS";
  // One series for each class, as colour and legend name belong to a series. The map also puts
  // them in alphabetical order of the class, whatever the order of the carriers.
  std::map<std::string, ChartSeries> byKind;
  double lowest = 0;
  for (const PageCarrier& p : r.carriers) {
    ChartSeries& s = byKind[p.kind];
    s.kind = ChartSeries::Kind::Bars;
    s.name = p.kind;
    s.colour = kindColour(p.kind);
    s.x.push_back(p.hz);
    s.y.push_back(p.db);
    lowest = std::min(lowest, p.db);
  }
  for (auto& [kind, s] : byKind) c.series.push_back(std::move(s));
  // Down to the next full 10 dB: -87.3 becomes -90. Since lowest starts at 0 the floor does not
  // rise above 0. The page's script finds its base in the same way.
  c.yFloor = std::floor(lowest / 10) * 10;
  return c;
}

Chart spectrumChart(const PageRecording& r) {
  Chart c;
  c.title = "Long spectrum of the first symbol";
  c.xLabel = "Hz";
  c.yLabel = "magnitude";
  const nlohmann::json d = spectrumData(r);
  ChartSeries bars;
  // Joined by a line here, although the page draws the same points as bars.
  bars.kind = ChartSeries::Kind::Line;
  bars.colour = {30, 90, 200};
  bars.x = d["x"].get<std::vector<double>>();
  bars.y = d["y"].get<std::vector<double>>();
  ChartSeries strong;
  strong.kind = ChartSeries::Kind::Points;
  strong.colour = {217, 72, 15};
  strong.name = "strong points";
  for (const long long k : r.figures.strongPoints) {
    // Point k is entry k - 1, so valid numbers run from 1 to the number of entries; others are
    // left out, as in the page's script.
    if (k >= 1 && static_cast<std::size_t>(k) <= bars.y.size()) {
      strong.x.push_back(bars.x[static_cast<std::size_t>(k - 1)]);
      strong.y.push_back(bars.y[static_cast<std::size_t>(k - 1)]);
    }
  }
  // Moved into the chart only now, because the loop above still reads the heights of the strong
  // points from it.
  c.series.push_back(std::move(bars));
  c.series.push_back(std::move(strong));
  c.yFloor = 0;
  return c;
}

// The class names and the data-failed attribute used here are written by table, chartBlock,
// sectionHtml and reportPageHtml; a name has to change on both sides.
const char* kStyle = R"css(
:root { color-scheme: light; --ink: #222; --muted: #666; --line: #ddd; --accent: #1c5fc8; }
* { box-sizing: border-box; }
body { font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; color: var(--ink); margin: 0; background: #f6f7f9; }
header.page { background: #1d2a3a; color: #fff; padding: 14px 24px; }
header.page h1 { margin: 0; font-size: 20px; }
header.page p { margin: 4px 0 0; color: #c9d3df; }
main { max-width: 1120px; margin: 0 auto; padding: 16px 24px 48px; }
nav.toc { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 8px 16px; margin-bottom: 16px; }
nav.toc ol { margin: 4px 0; padding-left: 22px; }
nav.toc .failed { color: #c92a2a; }
section.recording { background: #fff; border: 1px solid var(--line); border-radius: 6px; padding: 8px 20px 16px; margin-bottom: 22px; }
/* A section out of view is neither laid out nor painted until it comes near
   it: the page of many recordings opens at the speed of its first. */
section.recording { content-visibility: auto; contain-intrinsic-size: auto 3600px; }
/* One that could not be analysed holds little more than its message. */
section.recording[data-failed] { contain-intrinsic-size: auto 640px; }
section.recording > h2 { font-size: 18px; margin: 8px 0 12px; word-break: break-all; }
.block { margin: 18px 0; }
.block h3 { font-size: 15px; margin: 0 0 6px; }
.note { color: var(--muted); font-size: 12.5px; margin: 4px 0; }
.error { border-left: 4px solid #c92a2a; background: #fff5f5; padding: 8px 12px; }
.error code { white-space: pre-wrap; }
.tables { display: flex; flex-wrap: wrap; gap: 18px; align-items: flex-start; }
table.figures { border-collapse: collapse; font-size: 13px; }
table.figures caption { text-align: left; font-weight: 600; padding: 2px 0 4px; }
table.figures th, table.figures td { border-bottom: 1px solid #eee; padding: 2px 8px; text-align: left; }
table.figures thead th { color: var(--muted); font-weight: 500; }
table.figures td.num { text-align: right; font-variant-numeric: tabular-nums; }
table.figures td.key { color: #999; font-family: ui-monospace, monospace; font-size: 11.5px; }
img.waterfall { max-width: 100%; height: auto; display: block; image-rendering: auto; }
.chart .readout { font-family: ui-monospace, monospace; font-size: 12.5px; min-height: 1.4em; color: #333; }
.chart .plot { min-height: 240px; }
img.diagrams { max-width: 100%; height: auto; display: block; }
details.json pre { max-height: 420px; overflow: auto; background: #f8f9fa; padding: 8px; font-size: 12px; }
.legend-chips span { display: inline-block; margin-right: 12px; }
.chip { display: inline-block; width: 10px; height: 10px; border-radius: 2px; margin-right: 4px; vertical-align: -1px; }
)css";

// Works on what sectionHtml writes: one JSON script element in a section, with an entry for each
// chart, and chart elements whose data-kind selects both the builder and that entry. The observer
// and the background queue may both reach a section, so its data-drawn attribute is set before
// drawing and the later of the two leaves it alone. A chart that fails reports in its own readout
// and the others go on. The text goes into the page without scriptText, so it must not contain a
// closing script tag.
const char* kScript = R"js(
(function () {
  'use strict';
  var kindColours = { occupied: '#1e5ac8', data: '#1e5ac8', pilot: '#e67814', empty: '#aaaaaa', unused: '#aaaaaa', off: '#aaaaaa' };
  var spare = ['#2b8a3e', '#862e9c', '#c92a2a', '#0b7285'];
  function fmt(v, d) { return v == null || !isFinite(v) ? '\u2013' : Number(v).toFixed(d); }
  function markPlugin(marks) {
    return { hooks: { draw: [function (u) {
      var ctx = u.ctx, r = devicePixelRatio || 1;
      ctx.save();
      marks.forEach(function (m, i) {
        var x = u.valToPos(m.x, 'x', true);
        if (x < u.bbox.left || x > u.bbox.left + u.bbox.width) return;
        ctx.strokeStyle = m.colour; ctx.fillStyle = m.colour; ctx.lineWidth = r;
        ctx.setLineDash([5 * r, 4 * r]);
        ctx.beginPath(); ctx.moveTo(x, u.bbox.top); ctx.lineTo(x, u.bbox.top + u.bbox.height); ctx.stroke();
        ctx.font = (11 * r) + 'px sans-serif';
        ctx.textAlign = 'left';
        ctx.textBaseline = 'alphabetic';
        // The label on a white ground beside its line, on the side with room.
        var w = ctx.measureText(m.label).width, y = u.bbox.top + (12 + 14 * i) * r;
        var left = x + 4 * r + w > u.bbox.left + u.bbox.width ? x - 4 * r - w : x + 4 * r;
        ctx.setLineDash([]);
        ctx.fillStyle = 'rgba(255,255,255,0.85)';
        ctx.fillRect(left - 2 * r, y - 10 * r, w + 4 * r, 13 * r);
        ctx.fillStyle = m.colour;
        ctx.fillText(m.label, left, y);
      });
      ctx.restore();
    }] } };
  }
  // Every chart is as wide as the column of the page. Reading a width makes
  // the browser lay the page out, and each chart added invalidates that
  // layout again: the width is read once.
  var columnWidth = null;
  function chartWidth(el) {
    if (columnWidth === null) columnWidth = Math.max(320, Math.floor(el.clientWidth || 760));
    return columnWidth;
  }
  function makeChart(el, opts, data, describe) {
    var readout = el.querySelector('.readout');
    var width = chartWidth(el);
    opts.width = width;
    opts.height = 250;
    opts.cursor = opts.cursor || {};
    opts.cursor.drag = { x: true, y: false };
    opts.legend = { show: false };
    opts.plugins = (opts.plugins || []).concat([{ hooks: {
      draw: [function () { el.setAttribute('data-drawn', '1'); }],
      setCursor: [function (u) {
        var i = u.cursor.idx;
        readout.textContent = i == null ? '\u00a0' : describe(i);
      }]
    } }]);
    return new uPlot(opts, data, el.querySelector('.plot'));
  }
  function acfChart(el, d) {
    makeChart(el, {
      scales: { x: { time: false } },
      series: [{ label: 'lag' }, { label: 'ACF', stroke: '#1e5ac8', width: 1.25, points: { show: false } }],
      axes: [{ label: 'lag, samples' }, { label: 'normalised ACF' }],
      plugins: [markPlugin(d.marks)]
    }, [d.x, d.y], function (i) {
      return 'lag ' + d.x[i] + ' samples (' + fmt(d.x[i] / d.rate * 1000, 3) + ' ms): ACF ' + fmt(d.y[i], 4);
    });
  }
  function carrierChart(el, d) {
    var kinds = [];
    d.kind.forEach(function (k) { if (kinds.indexOf(k) < 0) kinds.push(k); });
    // Bars grow from the chart's floor: the values are drawn as dB above it
    // and the axis labels add the floor back.
    var base = Math.floor(Math.min.apply(null, d.db.concat([0])) / 10) * 10;
    var data = [d.hz];
    var series = [{ label: 'Hz' }];
    kinds.forEach(function (k, n) {
      data.push(d.db.map(function (v, i) { return d.kind[i] === k ? v - base : null; }));
      var colour = kindColours[k] || spare[n % spare.length];
      series.push({ label: k, stroke: colour, fill: colour, width: 0, points: { show: false },
        paths: uPlot.paths.bars({ size: [0.7, 24], align: 0 }) });
    });
    makeChart(el, {
      scales: { x: { time: false, range: function (u, a, b) { var p = (d.hz[1] - d.hz[0]) || 1; return [a - p, b + p]; } },
        y: { range: function (u, a, b) { return [0, Math.max(b, 10) + 3]; } } },
      series: series,
      axes: [{ label: 'carrier frequency, Hz' },
        { label: 'power, dBFS', values: function (u, ticks) { return ticks.map(function (t) { return (t + base).toFixed(0); }); } }]
    }, data, function (i) {
      return 'carrier ' + d.number[i] + ' at ' + fmt(d.hz[i], 1) + ' Hz: ' + fmt(d.db[i], 1) + ' dBFS, ' + d.kind[i];
    });
    var chips = el.querySelector('.legend-chips');
    kinds.forEach(function (k, n) {
      var s = document.createElement('span');
      var c = document.createElement('i');
      c.className = 'chip';
      c.style.background = kindColours[k] || spare[n % spare.length];
      s.appendChild(c);
      s.appendChild(document.createTextNode(k + ' (' + d.kind.filter(function (x) { return x === k; }).length + ')'));
      chips.appendChild(s);
    });
  }
  function spectrumChart(el, d) {
    var strong = d.x.map(function () { return null; });
    d.strong.forEach(function (k) { if (k >= 1 && k <= d.y.length) strong[k - 1] = d.y[k - 1]; });
    makeChart(el, {
      scales: { x: { time: false }, y: { range: function (u, a, b) { return [0, b * 1.05 || 1]; } } },
      series: [{ label: 'Hz' },
        { label: 'magnitude', stroke: '#1e5ac8', fill: 'rgba(30,90,200,0.25)', width: 1, points: { show: false },
          paths: uPlot.paths.bars({ size: [0.9, 3], align: 0 }) },
        { label: 'strong point', stroke: '#d9480f', fill: '#d9480f', width: 0, paths: function () { return null; },
          points: { show: true, size: 6, fill: '#d9480f' } }],
      axes: [{ label: 'frequency, Hz' }, { label: 'magnitude' }]
    }, [d.x, d.y, strong], function (i) {
      return 'point ' + (i + 1) + ' at ' + fmt(d.x[i], 2) + ' Hz: ' + fmt(d.y[i], 3) + (strong[i] != null ? ' (strong point)' : '');
    });
  }
  var builders = { acf: acfChart, carriers: carrierChart, spectrum: spectrumChart };
  // The script stands in the head and each section, once parsed, hands
  // itself over (a call right after it): it is drawn when it comes near the
  // view, and otherwise in the background, a few sections a task, while the
  // rest of the page is still being read. A page of many recordings so
  // shows its top at once and draws the others as they arrive, rather than
  // after all of it has been read.
  var sections = [];
  var undrawn = 0, parsed = false, next = 0, scheduled = false;
  window.reportPageSectionsMs = [];
  function finished() {
    if (parsed && undrawn === 0 && window.reportPageChartsMs === undefined) window.reportPageChartsMs = performance.now();
  }
  function drawSection(section) {
    if (section.getAttribute('data-drawn') === '1') return;
    section.setAttribute('data-drawn', '1');
    if (observer) observer.unobserve(section);
    var figures = null;
    var source = section.querySelector('script[type="application/json"]');
    var charts = section.querySelectorAll('.chart[data-kind]');
    for (var i = 0; i < charts.length; i++) {
      var el = charts[i];
      var kind = el.getAttribute('data-kind');
      try {
        if (figures === null) figures = JSON.parse(source.textContent);
        builders[kind](el, figures[kind]);
      } catch (e) {
        el.querySelector('.readout').textContent = 'This chart could not be drawn: ' + e.message;
        console.error('chart ' + el.id + ': ' + (e && e.stack || e));
      }
    }
    window.reportPageSectionsMs.push(performance.now());
    --undrawn;
    finished();
  }
  var observer = 'IntersectionObserver' in window ? new IntersectionObserver(function (entries) {
    entries.forEach(function (entry) { if (entry.isIntersecting) drawSection(entry.target); });
  }, { rootMargin: '400px 0px' }) : null;
  // Sections in order for about a frame's worth of time, then a yield to
  // the parser and the painter.
  function drawSome() {
    scheduled = false;
    var start = performance.now();
    while (next < sections.length && performance.now() - start < 24) {
      if (sections[next].getAttribute('data-drawn') !== '1') drawSection(sections[next]);
      ++next;
    }
    if (next < sections.length) schedule();
  }
  function schedule() {
    if (!scheduled) {
      scheduled = true;
      setTimeout(drawSome, 0);
    }
  }
  window.reportPage = {
    add: function (section) {
      sections.push(section);
      ++undrawn;
      if (observer) observer.observe(section);
      schedule();
    }
  };
  document.addEventListener('DOMContentLoaded', function () {
    parsed = true;
    finished();
  });
})();
)js";

std::string chartBlock(const std::string& id, const std::string& kind, const std::string& source, const std::string& title,
                       const std::string& note) {
  // The note goes in as markup, so a caller with text from a report escapes it first; the title is
  // escaped here. The carriers chart alone gets the legend element, which its builder in the
  // script fills. The non-breaking space keeps the readout line from being empty before the cursor
  // enters.
  return "<div class=\"block\"><h3>" + escapeHtml(title) + "</h3><div class=\"chart\" id=\"" + id + "\" data-kind=\"" +
         kind + "\" data-source=\"" + source + "\">" + (kind == "carriers" ? "<div class=\"legend-chips\"></div>" : "") +
         "<div class=\"plot\"></div><div class=\"readout\">&nbsp;</div></div>" +
         (note.empty() ? "" : "<p class=\"note\">" + note + "</p>") + "</div>\n";
}

std::string sectionHtml(const PageRecording& r, int index) {
  const nlohmann::json& j = r.report;
  // Counted from 1: index 0 is "recording-1". The contents list in reportPageHtml forms its links
  // by the same rule, and the ids of the charts and of the JSON block are built on this one.
  const std::string id = "recording-" + std::to_string(index + 1);
  std::string out = "<section class=\"recording\" id=\"" + id + "\"" + (j.contains("error") ? " data-failed" : "") +
                    "><h2>" + escapeHtml(r.file) + "</h2>\n";
  const double analysedRate = number(j, "samplingFrequency");

  // The message does not end the section: waterfall, estimate and whatever figures were reached
  // still follow it.
  if (j.contains("error")) {
    out += "<div class=\"error\" role=\"alert\"><strong>This recording could not be analysed:</strong> " +
           escapeHtml(formatValue(j["error"])) + "<br>The analyser would show: <code>" +
           escapeHtml(formatValue(j.value("screen", nlohmann::json(nullptr)))) + "</code>" +
           (j.contains("code") && !j["code"].is_null() ? " (run-time error " + escapeHtml(formatValue(j["code"])) + ")"
                                                        : "") +
           "</div>\n";
  }
  out += "<div class=\"tables\">";
  if (!j.contains("error")) {
    // The names left out are shown elsewhere in the section. Objects and lists would be dropped by
    // tableRows anyway, but a null in one of these fields would otherwise get a row of its own.
    out += table("Analysis", tableRows(j, kAnalysisFields, {"file", "channels", "spectrum", "search", "estimate",
                                                           "estimateReason"},
                                       analysedRate));
    if (j.contains("spectrum") && j["spectrum"].is_object()) {
      out += table("Long spectrum", tableRows(j["spectrum"], kSpectrumFields, {}, 0));
    }
    if (j.contains("search") && j["search"].is_object()) {
      // No list of fields here, so the rows carry the JSON names as labels.
      out += table("Spacing search", tableRows(j["search"], {}, {}, 0));
    }
  }
  const auto e = j.find("estimate");
  if (e != j.end() && e->is_object()) {
    out += table("Blind estimate (first " + formatNumber(kEstimateMaxSeconds) + " s at most)",
                 tableRows(*e, kEstimateFields, {"carriers"}, 0));
  }
  out += "</div>\n";
  if (j.contains("estimateReason")) {
    out += "<p class=\"note\">No blind estimate: " + escapeHtml(formatValue(j["estimateReason"])) + "</p>\n";
  }

  // The waterfall.
  out += "<div class=\"block\"><h3>Waterfall</h3>";
  if (r.waterfall) {
    const Waterfall& w = *r.waterfall;
    out += "<img class=\"waterfall\" decoding=\"async\" alt=\"Waterfall of " + escapeHtml(r.file) + "\" width=\"" +
           std::to_string(kWaterfallPictureWidth) + "\" height=\"" + std::to_string(kWaterfallPictureHeight) +
           "\" src=\"" +
           dataUri(r.waterfallPng.empty() ? pictureToPng(waterfallPicture(w, r.marks)) : r.waterfallPng) + "\">";
    char note[400];
    std::snprintf(note, sizeof note,
                  "Time runs down (%.3g s a row, %.1f s), frequency across %.6g to %.6g Hz; transform of %zu points "
                  "(%.3g Hz a bin), Hann window; colours from %.0f to %.0f dBFS.",
                  w.secondsPerRow, w.seconds, w.lowHz, w.highHz, w.fftSize, r.recordedRate / w.fftSize, w.floorDb,
                  w.topDb);
    out += "<p class=\"note\">" + escapeHtml(note) +
           " Blue ticks above: the carrier grid; orange bars above: the band edges; the orange bar beside the "
           "time axis: the 7850 analysed samples.</p>";
  } else {
    out += "<p class=\"note\">No waterfall: " + escapeHtml(r.waterfallError) + "</p>";
  }
  out += "</div>\n";

  const std::string source = id + "-figures";
  // Gets an entry exactly where a chart block is written, under the name used as its data-kind,
  // since the script looks up its data by that name. The phase diagrams are a finished picture and
  // need none.
  nlohmann::json figures = nlohmann::json::object();
  if (!r.figures.acf.empty()) {
    figures["acf"] = acfData(r);
    std::string note;
    if (!j.contains("error")) {
      // A report without an error is expected to hold these three fields: reading a constant JSON
      // object by key requires the key to exist.
      note = "Analysis: useful length " + formatValue(j["acfLag"]) + " samples, symbol length " +
             formatValue(j["baudLength"]) + " samples, first symbol edge at sample " + formatValue(j["firstBaudEdge"]) +
             " of the analysed window.";
    }
    // This part counts at the recorded rate and from the start of the recording, the part above at
    // the analysed rate and from the start of the window, so the two sample numbers cannot be
    // compared directly.
    if (e != j.end() && e->is_object()) {
      note += " Estimate's symbol timing: symbol " + formatNumber(number(*e, "symbolMs")) + " ms (" +
              formatNumber(number(*e, "symbolLength")) + " samples at " + formatNumber(r.recordedRate) +
              " Hz), first whole symbol starting at sample " + formatNumber(number(*e, "firstSymbolStart")) +
              " of the recording.";
    }
    out += chartBlock(id + "-acf", "acf", source, "ACF over the analysed window", escapeHtml(note));
  }
  if (!r.carriers.empty()) {
    figures["carriers"] = carrierData(r);
    out += chartBlock(id + "-carriers", "carriers", source, "Carriers on the grid",
                      escapeHtml(std::string("The power of every carrier on the ") +
                                 (gridOf(j) && gridOf(j)->fromEstimate ? "estimate's" : "analysis's") +
                                 " grid, averaged over the recording."));
  }
  if (!r.figures.diagrams.empty()) {
    // Front and back are the lowest and highest channel because the diagrams are kept in
    // increasing order.
    const std::string first = std::to_string(r.figures.diagrams.front().channel);
    const std::string last = std::to_string(r.figures.diagrams.back().channel);
    out += "<div class=\"block\"><h3>Phase diagrams of the occupied channels</h3><img class=\"diagrams\" "
           "decoding=\"async\" alt=\"DPSK and QAM diagrams of channels " + first + " to " + last +
           " with their verdicts\" src=\"" +
           dataUri(r.diagramsPng.empty() ? pictureToPng(diagramsPicture(r)) : r.diagramsPng) +
           "\"><p class=\"note\">Each channel: its DPSK diagram (the phase steps between symbols) and its QAM "
           "diagram (the symbols turned onto the diagonals) side by side, the verdict and scatter under each; the red "
           "dot is the centre.</p></div>\n";
  }
  if (!r.figures.spectrum.empty()) {
    figures["spectrum"] = spectrumData(r);
    out += chartBlock(id + "-spectrum", "spectrum", source, "Long spectrum of the first symbol",
                      "Ten points per subcarrier spacing; the red dots are the strong points the spectrum screen "
                      "numbers. Hover reads a value, drag zooms, a double click resets.");
  }
  out += "<details class=\"json\"><summary>JSON of this recording</summary><pre>" +
         escapeHtml(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace)) + "</pre></details>\n";
  out += "<script type=\"application/json\" id=\"" + source + "\">" + scriptJson(figures) + "</script>\n";
  // Placed after the closing tag, so the whole section, its JSON included, has been parsed when
  // the call runs. reportPage exists by then, as the script that defines it stands in the head.
  out += "</section>\n<script>reportPage.add(document.getElementById('" + id + "'));</script>\n";
  return out;
}

}  // namespace

PageSection reportPageSection(const PageRecording& recording, int index) {
  // The section holds just the name, the failure flag and the finished markup, so the samples'
  // figures need not be kept until the page is joined. The index must be the section's place in
  // the list given to reportPageHtml, or the contents links lead to another recording.
  return {recording.file, recording.report.contains("error"), sectionHtml(recording, index)};
}

std::string reportPageHtml(std::span<const PageSection> sections) {
  std::string out;
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n";
  // Nothing is fetched when the page is opened: every script, style and
  // picture is inside it.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; style-src "
         "'unsafe-inline'; script-src 'unsafe-inline'\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += "<title>OFDM analyser report</title>\n";
  // The page's style follows the library's, so at equal weight its rules win.
  out += "<style>" + std::string(kChartLibraryStyle) + "</style>\n<style>" + kStyle + "</style>\n";
  // The scripts come first, so that each section is drawn as soon as it has
  // been read.
  out += "<script>" + scriptText(kChartLibraryScript) + "</script>\n<script>" + kScript + "</script>\n</head><body>\n";
  out += "<header class=\"page\"><h1>OFDM analyser report</h1><p>" + std::to_string(sections.size()) +
         (sections.size() == 1 ? " recording" : " recordings") + "; charts drawn with uPlot " +
         escapeHtml(kChartLibraryVersion) + " (MIT licence)</p></header>\n<main>\n";
  // A single recording needs no contents list.
  if (sections.size() > 1) {
    out += "<nav class=\"toc\"><strong>Recordings</strong><ol>";
    for (std::size_t i = 0; i < sections.size(); ++i) {
      const bool failed = sections[i].failed;
      out += "<li><a href=\"#recording-" + std::to_string(i + 1) + "\"" + (failed ? " class=\"failed\"" : "") + ">" +
             escapeHtml(sections[i].file) + "</a>" + (failed ? " (not analysed)" : "") + "</li>";
    }
    out += "</ol></nav>\n";
  }
  // Already finished markup, escaped when the section was built, so it is joined unchanged.
  for (const PageSection& s : sections) out += s.html;
  out += "</main>\n</body></html>\n";
  return out;
}

std::string reportPageHtml(std::span<const PageRecording> recordings) {
  std::vector<PageSection> sections;
  for (std::size_t i = 0; i < recordings.size(); ++i) {
    sections.push_back(reportPageSection(recordings[i], static_cast<int>(i)));
  }
  // A vector of PageSection converts to a span of sections only, so this calls the overload above
  // and not itself.
  return reportPageHtml(sections);
}

std::vector<NamedPng> recordingPngs(const PageRecording& r, const std::string& stem) {
  std::vector<NamedPng> out;
  // Each picture is made under the same condition as its block in sectionHtml, so a figure the
  // analysis did not reach yields no file.
  if (r.waterfall) {
    out.push_back({stem + "-waterfall.png",
                   r.waterfallPng.empty() ? pictureToPng(waterfallPicture(*r.waterfall, r.marks)) : r.waterfallPng});
  }
  // The charts are drawn here for the first time, because in the page the browser draws them;
  // waterfall and diagrams reuse the bytes addPictureData kept.
  if (!r.figures.acf.empty()) out.push_back({stem + "-acf.png", pictureToPng(chartPicture(acfChart(r)))});
  if (!r.carriers.empty()) out.push_back({stem + "-carriers.png", pictureToPng(chartPicture(carrierChart(r)))});
  if (!r.figures.diagrams.empty()) {
    out.push_back({stem + "-diagrams.png", r.diagramsPng.empty() ? pictureToPng(diagramsPicture(r)) : r.diagramsPng});
  }
  if (!r.figures.spectrum.empty()) {
    out.push_back({stem + "-spectrum.png", pictureToPng(chartPicture(spectrumChart(r)))});
  }
  return out;
}

std::vector<std::string> pictureStems(std::span<const std::string> files) {
  std::vector<std::string> stems;
  std::map<std::string, int> seen;
  for (const std::string& file : files) {
    std::string stem = std::filesystem::path(file).stem().string();
    // A path that ends in a slash has no file name and so no stem; without a substitute its
    // pictures would have names beginning with a hyphen.
    if (stem.empty()) stem = "recording";
    // A new key starts at 0, so the first use counts 1 and keeps the plain stem: a/x.wav gives x,
    // and b/x.wav after it gives x-2.
    const int n = ++seen[stem];
    stems.push_back(n == 1 ? stem : stem + "-" + std::to_string(n));
  }
  return stems;
}

}  // namespace ofdm
