// ofdm-report's page and pictures: the waterfall's pixels against the
// synthesized carriers and silence, the page written whatever the
// recordings, the output path's failures, the carriers' classes.
#include <png.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "input/atomic_file.h"
#include "tests/support/recordings.h"
#include "tests/support/report_output.h"
#include "tests/support/temp_dir.h"
#include "tools/report_page.h"
#include "tools/synth.h"

namespace ofdm {
namespace {

namespace fs = std::filesystem;

// The picture of a PNG as RGB, from what has begun to be read into image.
Picture finishPng(png_image& image, bool begun) {
  if (!begun) return {};
  image.format = PNG_FORMAT_RGB;
  Picture p;
  p.width = static_cast<int>(image.width);
  p.height = static_cast<int>(image.height);
  p.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, p.rgb.data(), 0, nullptr)) return {};
  return p;
}

Picture readPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  return finishPng(image, png_image_begin_read_from_file(&image, path.c_str()) != 0);
}

Picture decodePng(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  return finishPng(image, png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0);
}

std::string readText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// A recording of `silenceS` seconds of exact zeros, then the carriers.
struct WaterfallCase {
  const char* name;
  int rate;
  double useful;
  int firstCarrier, lastCarrier;
  bool halfGrid;
  double silenceS;
};

void PrintTo(const WaterfallCase& c, std::ostream* os) { *os << c.name; }

class WaterfallPixels : public ::testing::TestWithParam<WaterfallCase> {};

// The brightest columns of the signal's rows lie on the carriers, columns far
// from them are much darker, and the rows of the silence show the colour
// scale's floor.
TEST_P(WaterfallPixels, BrightOnTheCarriersDarkInTheSilence) {
  const WaterfallCase& c = GetParam();
  test::TempWorkDir dir;
  SynthOptions o;
  o.rate = c.rate;
  o.useful = c.useful;
  o.prefix = c.useful / 8;
  o.firstCarrier = c.firstCarrier;
  o.lastCarrier = c.lastCarrier;
  o.halfGrid = c.halfGrid;
  o.snrDb = 30;
  o.silence = static_cast<int>(c.silenceS * c.rate);
  o.symbols = defaultSymbolCount(c.useful * 9 / 8, static_cast<long long>(2.5 * c.rate));
  const SynthResult synth = synthesize(o);
  writeWav("rec.wav", o.rate, synth.samples);

  const test::ReportOutput out = test::runReportCaught({"--png", "pictures", "rec.wav"});
  ASSERT_EQ(out.exitCode, 0);
  const Picture p = readPng("pictures/rec-waterfall.png");
  ASSERT_GT(p.width, kWaterfallCellsLeft + kWaterfallCellsWidth);
  ASSERT_GT(p.height, kWaterfallCellsTop + kWaterfallCellsHeight);

  // The frequencies and times of the cells, as the report laid them out.
  PageRecording page;
  addPictureData("rec.wav", out.lines.at(0), page);
  ASSERT_TRUE(page.waterfall.has_value());
  const Waterfall& w = *page.waterfall;
  const auto hzOf = [&](int x) { return w.lowHz + (w.highHz - w.lowHz) * (x + 0.5) / kWaterfallCellsWidth; };
  const double shownS = w.rows * w.secondsPerRow;
  const auto rowOf = [&](double s) { return static_cast<int>(s / shownS * kWaterfallCellsHeight); };
  const auto cell = [&](int x, int y) { return luminance(p.at(kWaterfallCellsLeft + x, kWaterfallCellsTop + y)); };

  const double spacing = synth.truth.spacing;
  const double lowest = (c.firstCarrier + synth.truth.channelShift) * spacing;
  const double highest = (c.lastCarrier + synth.truth.channelShift) * spacing;
  ASSERT_LT(w.lowHz, lowest);
  ASSERT_GT(w.highHz, highest);

  std::vector<double> column(kWaterfallCellsWidth, 0.0);
  const int fromRow = rowOf(c.silenceS + 0.3), toRow = rowOf(c.silenceS + 2.0);
  ASSERT_LT(fromRow, toRow);
  for (int x = 0; x < kWaterfallCellsWidth; ++x) {
    for (int y = fromRow; y < toRow; ++y) column[static_cast<std::size_t>(x)] += cell(x, y) / (toRow - fromRow);
  }
  const auto brightest = std::max_element(column.begin(), column.end());
  const double brightestHz = hzOf(static_cast<int>(brightest - column.begin()));
  EXPECT_GE(brightestHz, lowest - spacing / 2) << c.name;
  EXPECT_LE(brightestHz, highest + spacing / 2) << c.name;
  // Every carrier's column is bright; columns five spacings beyond the band
  // are far darker.
  for (int k = c.firstCarrier; k <= c.lastCarrier; ++k) {
    const double hz = (k + synth.truth.channelShift) * spacing;
    const int x = static_cast<int>((hz - w.lowHz) / (w.highHz - w.lowHz) * kWaterfallCellsWidth);
    EXPECT_GT(column[static_cast<std::size_t>(x)], 0.8 * *brightest) << c.name << " carrier " << k;
  }
  for (int x = 0; x < kWaterfallCellsWidth; ++x) {
    const double hz = hzOf(x);
    if (hz < lowest - 5 * spacing || hz > highest + 5 * spacing) {
      EXPECT_LT(column[static_cast<std::size_t>(x)], 0.6 * *brightest) << c.name << " at " << hz << " Hz";
    }
  }

  // The silence: the floor's colour in every cell of its rows, the
  // transform's frames reaching into the signal excepted.
  const double floor = luminance(viridis(0));
  const int silentRows = rowOf(c.silenceS - 0.2);
  ASSERT_GT(silentRows, 10);
  for (int y = 0; y < silentRows; ++y) {
    for (int x = 0; x < kWaterfallCellsWidth; x += 3) ASSERT_LE(cell(x, y), floor + 1) << c.name << " row " << y;
  }
}

INSTANTIATE_TEST_SUITE_P(Recordings, WaterfallPixels,
                         // The view is the band of interest, cut at half the rate
                         // (first case) or at 0 Hz (last), so that a mirrored
                         // axis would show.
                         ::testing::Values(WaterfallCase{"few carriers near half the rate", 8000, 64, 27, 29, false, 1.0},
                                           WaterfallCase{"demo-like band", 8000, 144, 10, 45, true, 1.5},
                                           WaterfallCase{"48 kHz, low narrow band", 48000, 960, 4, 12, false, 1.0}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           std::replace_if(n.begin(), n.end(), [](char ch) { return !std::isalnum(ch); }, '_');
                           return n;
                         });

void writeDemoLike(const std::string& name, int silence) {
  const SynthOptions o = test::demoLikeRecording(1, 25, silence);
  writeWav(name, o.rate, synthesize(o).samples);
}

long long occurrences(const std::string& text, const std::string& part) {
  long long n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The JSON of the charts inside the page, one object per section.
std::vector<nlohmann::json> pageFigures(const std::string& html) {
  std::vector<nlohmann::json> out;
  const std::string open = "<script type=\"application/json\" id=\"recording-";
  for (std::size_t at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    const std::size_t start = html.find('>', at) + 1;
    out.push_back(nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start)));
  }
  return out;
}

// Recordings that cannot be analysed get their error in their own section;
// the page is written all the same, with a table of contents, and nothing
// of it points outside itself.
TEST(ReportPage, EveryRecordingGetsItsSectionErrorsIncluded) {
  if (!chartLibraryEmbedded()) GTEST_SKIP() << "this build lacks the chart library (npm)";
  test::TempWorkDir dir;
  writeDemoLike("good.wav", 1200);
  test::writeBytes("cut.wav", {'R', 'I', 'F', 'F', 1, 0});
  const std::string odd = "odd</script><b>&name.wav";  // does not exist; its name is escaped everywhere
  const test::ReportOutput out = test::runReportCaught({"--html", "page.html", "good.wav", "cut.wav", odd});
  EXPECT_EQ(out.exitCode, 1);
  ASSERT_EQ(out.lines.size(), 3u);
  const std::string html = readText("page.html");
  ASSERT_FALSE(html.empty());

  EXPECT_EQ(occurrences(html, "<section class=\"recording\""), 3);
  // The two that failed keep a short placeholder while out of view.
  EXPECT_EQ(occurrences(html, "<section class=\"recording\" id=\"recording-1\">"), 1);
  EXPECT_EQ(occurrences(html, " data-failed>"), 2);
  EXPECT_NE(html.find("<nav class=\"toc\">"), std::string::npos);
  EXPECT_NE(html.find("the header is cut short"), std::string::npos);
  EXPECT_NE(html.find("no such file"), std::string::npos);
  EXPECT_EQ(html.find(odd), std::string::npos);
  EXPECT_NE(html.find("odd&lt;/script&gt;&lt;b&gt;&amp;name.wav"), std::string::npos);
  // Three sections, one set of figures each; the good one has every chart.
  const std::vector<nlohmann::json> figures = pageFigures(html);
  ASSERT_EQ(figures.size(), 3u);
  for (const char* chart : {"acf", "carriers", "spectrum"}) EXPECT_TRUE(figures[0].contains(chart)) << chart;
  EXPECT_EQ(figures[0]["acf"]["x"].size(), figures[0]["acf"]["y"].size());
  EXPECT_FALSE(figures[2].contains("acf"));
  // Nothing is fetched: no address in a src or href, and the policy forbids it.
  for (const char* attribute : {"src=", "href="}) {
    for (const char* address : {"\"http", "'http", "\"//", "\"file:"}) {
      EXPECT_EQ(occurrences(html, std::string(attribute) + address), 0) << attribute << address;
    }
  }
  EXPECT_NE(html.find("default-src 'none'"), std::string::npos);
  // Two pictures: the waterfall and the sheet of the diagrams.
  EXPECT_EQ(occurrences(html, "<img "), 2);
  EXPECT_EQ(occurrences(html, "src=\"data:image/png;base64,"), 2);
}

// The recordings are analysed side by side: the lines, the page and the
// pictures are those of a single thread, byte for byte, whatever the
// processors (the affinity of this thread is what the report counts).
TEST(ReportPage, SameOnOneProcessorAsOnSeveral) {
  if (!chartLibraryEmbedded()) GTEST_SKIP() << "this build lacks the chart library (npm)";
  cpu_set_t all;
  CPU_ZERO(&all);
  ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
  if (CPU_COUNT(&all) < 2) GTEST_SKIP() << "one processor only";
  test::TempWorkDir dir;
  std::vector<std::string> files;
  for (const int silence : {1200, 3000, 400}) {
    files.push_back("rec-" + std::to_string(silence) + ".wav");
    writeDemoLike(files.back(), silence);
  }
  test::writeBytes("cut.wav", {'R', 'I', 'F', 'F', 1, 0});
  files.insert(files.begin() + 1, "cut.wav");
  const auto run = [&](const std::string& name) {
    std::vector<std::string> arguments{"--html", name + ".html", "--png", name};
    arguments.insert(arguments.end(), files.begin(), files.end());
    return test::runReportCaught(arguments);
  };
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &all)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const test::ReportOutput single = run("single");
  ASSERT_EQ(::sched_setaffinity(0, sizeof all, &all), 0);
  const test::ReportOutput several = run("several");

  EXPECT_EQ(single.exitCode, 1);
  EXPECT_EQ(several.exitCode, 1);
  EXPECT_EQ(single.lines, several.lines);
  const std::string page = readText("single.html");
  ASSERT_FALSE(page.empty());
  EXPECT_TRUE(page == readText("several.html"));
  // The sections in the order of the files.
  std::size_t at = 0;
  for (const std::string& f : files) {
    at = page.find("<h2>" + f + "</h2>", at);
    EXPECT_NE(at, std::string::npos) << f;
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("single")) names.push_back(e.path().filename().string());
  EXPECT_EQ(names.size(), 3u * 5);
  for (const std::string& n : names) EXPECT_TRUE(readText("single/" + n) == readText("several/" + n)) << n;
}

// Recordings side by side and the threads of each: within the processors,
// all of them used where the recordings allow, and at most 4 recordings at
// once for their memory.
TEST(ReportPage, ThreadsStayWithinTheProcessors) {
  struct Case {
    std::size_t recordings;
    int processors, pool, perRecording;
  };
  for (const Case& c : {Case{10, 2, 2, 1}, Case{1, 8, 1, 8}, Case{10, 16, 4, 4}, Case{3, 16, 3, 5}, Case{10, 1, 1, 1},
                        Case{0, 4, 1, 4}, Case{2, 3, 2, 1}}) {
    const PageThreads t = pageThreads(c.recordings, c.processors);
    EXPECT_EQ(t.pool, c.pool) << c.recordings << " on " << c.processors;
    EXPECT_EQ(t.perRecording, c.perRecording) << c.recordings << " on " << c.processors;
    EXPECT_LE(t.pool * t.perRecording, c.processors);
  }
}

// A page that cannot be written is an error with exit code 1 before any
// work, and nothing is left where it was to go; an existing page is kept
// whole until the new one replaces it.
TEST(ReportPage, UnwritablePathIsAnErrorAndLeavesNothing) {
  if (!chartLibraryEmbedded()) GTEST_SKIP() << "this build lacks the chart library (npm)";
  test::TempWorkDir dir;
  writeDemoLike("good.wav", 1200);
  fs::create_directory("sub");
  struct Case {
    const char* target;
    const char* why;
  };
  for (const Case& c : {Case{"missing/page.html", "No such file or directory"}, Case{"sub", "a directory"}}) {
    std::ostringstream err;
    std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
    const test::ReportOutput out = test::runReportCaught({"--html", c.target, "good.wav"});
    std::cerr.rdbuf(old);
    EXPECT_EQ(out.exitCode, 1) << c.target;
    EXPECT_TRUE(out.lines.empty()) << c.target;
    EXPECT_NE(err.str().find(std::string("cannot write the page ") + c.target + ": " + c.why), std::string::npos)
        << err.str();
  }
  EXPECT_TRUE(fs::is_empty("sub"));
  EXPECT_FALSE(fs::exists("missing"));
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);  // good.wav and sub
}

// Replacing a file: the old content until the rename, no temporary left,
// and a directory of the name is left alone.
TEST(ReportPage, FilesAreReplacedWhole) {
  test::TempWorkDir dir;
  fs::create_directory("sub");
  test::writeBytes("page.html", {'o', 'l', 'd'});
  EXPECT_EQ(writeFileAtomically("page.html", "new page"), "");
  EXPECT_EQ(readText("page.html"), "new page");
  EXPECT_EQ(writeFileAtomically("sub", "x"), "a directory");
  EXPECT_TRUE(fs::is_empty("sub"));
  EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 2);
}

// A build without the chart library refuses --html with a message and
// writes nothing; --png needs no library.
TEST(ReportPage, WithoutTheChartLibraryTheHtmlIsRefused) {
  if (chartLibraryEmbedded()) GTEST_SKIP() << "this build has the chart library";
  test::TempWorkDir dir;
  writeDemoLike("good.wav", 1200);
  std::ostringstream err;
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  const test::ReportOutput out = test::runReportCaught({"--html", "page.html", "good.wav"});
  std::cerr.rdbuf(old);
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_NE(err.str().find("lacks the page's chart library"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists("page.html"));
  EXPECT_EQ(test::runReportCaught({"--png", "pictures", "good.wav"}).exitCode, 0);
  EXPECT_TRUE(fs::exists("pictures/good-waterfall.png"));
}

// Pictures come back from their PNG pixel for pixel, whichever way they
// are stored: a few colours (4 bits a pixel, an odd width leaving half a
// byte), up to 256 (a palette), more (RGB).
TEST(ReportPictures, PngKeepsEveryPixel) {
  struct Case {
    const char* name;
    int width, height, colours;
  };
  for (const Case& c : {Case{"two colours, odd width", 7, 3, 2}, Case{"sixteen colours", 33, 5, 16},
                        Case{"seventeen colours", 17, 4, 17}, Case{"256 colours", 64, 8, 256},
                        Case{"more than 256", 40, 20, 700}}) {
    Picture p(c.width, c.height, Colour8{255, 255, 255});
    for (int i = 0; i < c.width * c.height; ++i) {
      const int k = (i * 7) % c.colours;  // every colour used, neighbours differing
      p.set(i % c.width, i / c.width,
            Colour8{static_cast<std::uint8_t>(k % 256), static_cast<std::uint8_t>(k / 256 * 40), static_cast<std::uint8_t>(255 - k % 256)});
    }
    const Picture back = decodePng(pictureToPng(p));
    EXPECT_EQ(back.width, p.width) << c.name;
    EXPECT_EQ(back.height, p.height) << c.name;
    EXPECT_TRUE(back.rgb == p.rgb) << c.name;
  }
}

// The sheet of the phase diagrams: a cell for every channel, its DPSK and
// QAM diagrams each with its red centre of 3 x 3 pixels, the dots in the
// verdict's colour.
TEST(ReportPictures, DiagramSheetHoldsBothDiagramsOfEveryChannel) {
  test::TempWorkDir dir;
  writeDemoLike("demo.wav", 1200);
  const test::ReportOutput out = test::runReportCaught({"--png", "pictures", "demo.wav"});
  ASSERT_EQ(out.exitCode, 0);
  const nlohmann::json& j = out.lines.at(0);
  const int channels = j["lastChannel"].get<int>() - j["firstChannel"].get<int>() + 1;
  int good = 0;
  for (const nlohmann::json& c : j["channels"]) good += c["dpsk"]["phaseDiagramGood"].get<bool>() + c["qam"]["phaseDiagramGood"].get<bool>();
  ASSERT_GT(good, 0);
  ASSERT_LT(good, 2 * channels);  // both colours of dots show
  const Picture p = readPng("pictures/demo-diagrams.png");
  ASSERT_GT(p.width, 0);
  long long centres = 0, goodDots = 0, poorDots = 0;
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const Colour8 c = p.at(x, y);
      centres += c == Colour8{200, 30, 30};
      goodDots += c == Colour8{30, 90, 200};
      poorDots += c == Colour8{110, 110, 110};
    }
  }
  EXPECT_EQ(centres, 9LL * 2 * channels);
  // Each diagram has a few symbols' dots, at least one dot of 3 x 3 pixels.
  EXPECT_GE(goodDots, 9LL * good);
  EXPECT_GE(poorDots, 9LL * (2 * channels - good));
}

// --png writes the five pictures under stable names, a second recording of
// the same name gets its own; pictures it does not have are not written.
TEST(ReportPictures, StableNamesPerRecording) {
  test::TempWorkDir dir;
  writeDemoLike("demo.wav", 1200);
  fs::create_directory("other");
  writeDemoLike("other/demo.wav", 3000);
  test::writeBytes("empty.wav", {});
  const test::ReportOutput out = test::runReportCaught({"--png", "out/pictures", "demo.wav", "other/demo.wav", "empty.wav"});
  EXPECT_EQ(out.exitCode, 1);  // empty.wav is not analysable
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator("out/pictures")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const char* stem : {"demo", "demo-2"}) {
    for (const char* kind : {"-acf.png", "-carriers.png", "-diagrams.png", "-spectrum.png", "-waterfall.png"}) {
      expected.push_back(std::string(stem) + kind);
    }
  }
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const std::string& n : names) {
    const Picture p = readPng("out/pictures/" + n);
    EXPECT_GT(p.width, 100) << n;
    EXPECT_GT(p.height, 100) << n;
  }
}

// The carriers' classes: the estimate's own when it lists them, else its
// band occupied and the rest of the grid empty.
TEST(ReportPictures, CarrierClassesFollowTheEstimate) {
  test::TempWorkDir dir;
  writeDemoLike("demo.wav", 1200);
  const test::ReportOutput out = test::runReportCaught({"--estimate", "demo.wav"});
  ASSERT_EQ(out.exitCode, 0);
  const nlohmann::json plain = out.lines.at(0);
  const int first = plain["estimate"]["firstCarrier"].get<int>(), last = plain["estimate"]["lastCarrier"].get<int>();
  nlohmann::json classed = plain;
  classed["estimate"]["carriers"] = nlohmann::json::array();
  for (int k = first; k <= last; ++k) {
    classed["estimate"]["carriers"].push_back({{"carrier", k}, {"class", k % 6 == 0 ? "pilot" : "data"}});
  }
  struct Case {
    const char* name;
    const nlohmann::json* report;
    std::string inBand(int k) const {
      return report->at("estimate").contains("carriers") ? (k % 6 == 0 ? "pilot" : "data") : "occupied";
    }
  };
  // One page for both: the second call's carriers replace the first's.
  PageRecording page;
  for (const Case& c : {Case{"without classes", &plain}, Case{"with classes", &classed}}) {
    addPictureData("demo.wav", *c.report, page);
    ASSERT_FALSE(page.carriers.empty()) << c.name;
    int inBand = 0;
    for (const PageCarrier& carrier : page.carriers) {
      const bool band = carrier.number >= first && carrier.number <= last;
      inBand += band;
      EXPECT_EQ(carrier.kind, band ? c.inBand(carrier.number) : "empty") << c.name << " carrier " << carrier.number;
      EXPECT_NEAR(carrier.hz, (carrier.number + plain["estimate"]["gridOffset"].get<double>()) *
                                  plain["estimate"]["spacing"].get<double>(), 1e-6);
    }
    EXPECT_EQ(inBand, last - first + 1) << c.name;
    // The occupied carriers stand well above the empty ones.
    double weakestInBand = 1000, strongestOutside = -1000;
    for (const PageCarrier& carrier : page.carriers) {
      if (carrier.number >= first && carrier.number <= last) weakestInBand = std::min(weakestInBand, carrier.db);
      else if (carrier.number < first - 2 || carrier.number > last + 2) strongestOutside = std::max(strongestOutside, carrier.db);
    }
    EXPECT_GT(weakestInBand, strongestOutside + 10) << c.name;
  }
}

}  // namespace
}  // namespace ofdm
