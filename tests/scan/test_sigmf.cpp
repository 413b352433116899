// The SigMF metadata of a scanned recording, checked against the rules of
// the SigMF format it relies on: the required global fields, captures and
// annotations in the order of their sample_start, every namespace used
// declared in core:extensions, and the samples a whole number of frames.
#include <filesystem>
#include <fstream>
#include <set>

#include "tests/scan/scan_support.h"
#include "tests/support/temp_dir.h"
#include "tools/sigmf.h"

namespace ofdm::test {
namespace {

// Scans a synthesised recording, has its metadata file written, and reads that file back as JSON
// to check it against the format's rules and against figures known from the program text. Both
// tests pass the parsed metadata to expectSigmfRules, which holds the checks that fit whatever
// bursts there are, even none; values particular to this recording are checked in the tests
// themselves. The recording must lie in the working directory, because its size on disk enters the
// frame check.
constexpr const char* kThreeBursts =
    "rate 8000\nlength 45\nnoise 300\nseed 9\n"
    "ofdm 20 8 useful=256 prefix=32 carriers=8-40 snr=12\n"
    "ofdm 3 6 useful=144 prefix=16 carriers=10-45 half=1 snr=20\n"
    "tone 10 5 freq=1000 level=1000\n"
    "ofdm 33 7 useful=100 prefix=12 carriers=8-30 snr=15\n";

// Takes the part of a key before its first colon, so "signal:detail" gives "signal"; a key without
// a colon adds nothing. Keys inside nested values are not visited.
std::set<std::string> namespacesOf(const nlohmann::json& object) {
  std::set<std::string> n;
  for (const auto& [key, value] : object.items()) {
    const auto colon = key.find(':');
    if (colon != std::string::npos) n.insert(key.substr(0, colon));
  }
  return n;
}

// The size comes from digits found in the type's name: "ri16_le" gives 2. The last return serves
// 64-bit values.
int bytesPerValue(const std::string& datatype) {
  if (datatype == "ru8") return 1;
  if (datatype.find("16") != std::string::npos) return 2;
  if (datatype.find("32") != std::string::npos) return 4;
  return 8;
}

// The ASSERT lines return from this helper only, so a calling test goes on after they fail. A
// required key read through at() throws when it is absent.
void expectSigmfRules(const nlohmann::json& meta, const std::string& recording) {
  const auto& global = meta.at("global");
  for (const char* key : {"core:datatype", "core:version", "core:sample_rate"}) EXPECT_TRUE(global.contains(key)) << key;
  ASSERT_TRUE(meta.at("captures").is_array());
  ASSERT_TRUE(meta.at("annotations").is_array());
  for (const char* array : {"captures", "annotations"}) {
    // Starting at -1 lets a first entry at sample 0 pass, and entries with equal starts count as
    // ordered.
    long long previous = -1;
    for (const auto& entry : meta[array]) {
      const long long start = entry.at("core:sample_start");
      EXPECT_GE(start, previous) << array << " out of order";
      previous = start;
    }
  }
  // The core namespace needs no declaration, so it is put in beforehand; a missing extensions list
  // is read as an empty one.
  std::set<std::string> declared = {"core"};
  for (const auto& e : global.value("core:extensions", nlohmann::json::array())) declared.insert(e.at("name"));
  std::set<std::string> used = namespacesOf(global);
  for (const char* array : {"captures", "annotations"}) {
    for (const auto& entry : meta[array]) {
      for (const std::string& n : namespacesOf(entry)) used.insert(n);
    }
  }
  for (const std::string& n : used) EXPECT_TRUE(declared.count(n)) << n << " used but not declared";
  for (const auto& a : meta["annotations"]) {
    EXPECT_GT(a.at("core:sample_count").get<long long>(), 0);
    // The frequency edges are optional, but a lower edge without an upper one throws here.
    if (a.contains("core:freq_lower_edge")) {
      EXPECT_LT(a["core:freq_lower_edge"].get<double>(), a.at("core:freq_upper_edge").get<double>());
    }
  }
  // The samples between the header and the trailing bytes: whole frames.
  const long long size = static_cast<long long>(std::filesystem::file_size(recording));
  const long long header = meta["captures"][0].value("core:header_bytes", 0LL);
  const long long trailing = global.value("core:trailing_bytes", 0LL);
  const long long frame = global.value("core:num_channels", 1) * bytesPerValue(global["core:datatype"]);
  // With 45 s of 16-bit mono at 8000 Hz, a 44-byte header and 9 trailing bytes, 720053 - 44 - 9
  // leaves 720000, a multiple of 2. Leaving out the trailing bytes would give an odd count.
  EXPECT_EQ((size - header - trailing) % frame, 0);
  // The remainder alone would accept a negative multiple of the frame, so the sign is checked
  // apart.
  EXPECT_GE(size - header - trailing, 0);
}

TEST(Sigmf, MetadataOfAScannedRecordingFollowsTheRules) {
  TempWorkDir dir;
  writeProgram(kThreeBursts, "three.wav");
  // An odd byte after the samples: a chunk the metadata must count as trailing.
  {
    // The inner block closes the file, so that the added bytes are on disk before the scan reads
    // it.
    std::ofstream f("three.wav", std::ios::binary | std::ios::app);
    // Four bytes of name, four of little-endian length 1 and one of content make 9. The count is
    // passed explicitly because the zero bytes would end a C string early.
    f.write("LIST\x01\x00\x00\x00x", 9);
  }
  const Scanned s = scanFile("three.wav");
  ASSERT_EQ(s.bursts.size(), 3u);
  std::string why;
  ASSERT_TRUE(writeSigmfFor("three.wav", s.bursts, false, why)) << why;
  std::ifstream in("three.sigmf-meta");
  const nlohmann::json meta = nlohmann::json::parse(in);
  expectSigmfRules(meta, "three.wav");
  EXPECT_EQ(meta["global"]["core:datatype"], "ri16_le");
  EXPECT_EQ(meta["global"]["core:dataset"], "three.wav");
  EXPECT_EQ(meta["global"]["core:trailing_bytes"], 9);
  ASSERT_EQ(meta["annotations"].size(), 3u);
  // The program lists the burst at 20 s first, but the earliest one, at 3 s, must lead the
  // annotations. The tolerance of 400 samples is 50 ms.
  const auto& first = meta["annotations"][0];
  EXPECT_EQ(first["core:label"], "OFDM");
  EXPECT_NEAR(first["core:sample_start"].get<double>(), 3 * 8000, 400);
  EXPECT_NEAR(first["ofdm:usefulLength"].get<double>(), 144, 1);
  EXPECT_EQ(first["signal:detail"]["multiplexing"], "ofdm");
  EXPECT_FALSE(first["core:comment"].get<std::string>().empty());
}

TEST(Sigmf, AnExistingFileIsReplacedOnlyWhenForced) {
  TempWorkDir dir;
  writeProgram(kThreeBursts, "three.wav");
  writeBytes("three.sigmf-meta", {'o', 'l', 'd'});
  std::string why;
  EXPECT_FALSE(writeSigmfFor("three.wav", {}, false, why));
  EXPECT_NE(why.find("--force"), std::string::npos) << why;
  EXPECT_EQ(readBytes("three.sigmf-meta"), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // Forced, with an empty burst list: the result must still carry an annotations array to pass the
  // rules.
  EXPECT_TRUE(writeSigmfFor("three.wav", {}, true, why)) << why;
  std::ifstream in("three.sigmf-meta");
  expectSigmfRules(nlohmann::json::parse(in), "three.wav");
  // No temporary file left beside it.
  int files = 0;
  // Counts the recording and its metadata file; this has to come before not.wav is written, which
  // would make three.
  for (const auto& e : std::filesystem::directory_iterator(".")) files += e.is_regular_file();
  EXPECT_EQ(files, 2);
  // A recording SigMF cannot describe is refused with a reason.
  writeBytes("not.wav", {'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', '!', '!'});
  EXPECT_FALSE(writeSigmfFor("not.wav", {}, false, why));
  EXPECT_NE(why.find("wave files only"), std::string::npos) << why;
}

}  // namespace
}  // namespace ofdm::test
