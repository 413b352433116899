// The waveform table's JSON, checked field by field so that a user's table
// with a typing error is refused with the entry and the field named, not
// half read.
#include "estimate/waveform_table.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <stdexcept>

namespace ofdm {

// The bytes of estimate/waveforms.json, written by the build
// (estimate/embed_waveforms.cmake).
extern const unsigned char kBuiltInWaveformsJson[];
extern const std::size_t kBuiltInWaveformsJsonSize;

namespace {

constexpr std::size_t kMaxTableBytes = 4 * 1024 * 1024;  // a table is a few kB; more is not a table
constexpr double kMaxMs = 1000.0;                        // ms, longest duration accepted
constexpr double kMaxHz = 1.0e6;                         // Hz
constexpr int kMaxCarriers = 4096;
constexpr int kMaxPilotEvery = 1000;
constexpr int kMaxRate = 192000;  // Hz

// The refusal text in entryOf spells this list out again by hand, so a class added here must be
// added there too. The comparison is exact, so "QPSK" is refused.
const std::set<std::string>& modulationClasses() {
  static const std::set<std::string> kClasses = {"dbpsk", "dqpsk", "d8psk", "bpsk", "qpsk", "8psk", "qam16"};
  return kClasses;
}

// Thrown with the text of the message; caught in parseWaveformTable.
struct TableError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// is_number must be tested first: get<double> on a string or an object throws the JSON library's
// own type error, which the TableError handler in parseWaveformTable would not catch. The upper
// limit itself is accepted, zero is not.
double positive(const nlohmann::json& v, const std::string& field, double max, const std::string& unit) {
  if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() <= 0.0 || v.get<double>() > max) {
    std::ostringstream s;
    s << field << " must be a number above 0 and at most " << max << " " << unit;
    throw TableError(s.str());
  }
  return v.get<double>();
}

// As positive, but zero passes. The unit may carry a remark on the limit: a guard too long for a
// 20 ms useful part reads "guardMs must be a number from 0 to 20 ms (the useful part)".
double notNegative(const nlohmann::json& v, const std::string& field, double max, const std::string& unit) {
  if (!v.is_number() || !std::isfinite(v.get<double>()) || v.get<double>() < 0.0 || v.get<double>() > max) {
    std::ostringstream s;
    s << field << " must be a number from 0 to " << max << " " << unit;
    throw TableError(s.str());
  }
  return v.get<double>();
}

int whole(const nlohmann::json& v, const std::string& field, int lo, int hi) {
  if (!v.is_number_integer() || v.get<long long>() < lo || v.get<long long>() > hi) {
    throw TableError(field + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int>(v.get<long long>());
}

std::string text(const nlohmann::json& v, const std::string& field) {
  if (!v.is_string()) throw TableError(field + " must be a string");
  return v.get<std::string>();
}

// Stops at the first fault by throwing, so a partly filled entry never reaches the caller. The
// order matters: the required fields are known to be present before j[...] reads them, since on a
// const object that operator may not be used with a missing key. Later checks also rely on figures
// read earlier.
WaveformEntry entryOf(const nlohmann::json& j) {
  if (!j.is_object()) throw TableError("an entry must be an object");
  static const std::set<std::string> kKnown = {
      "name",         "title",    "usefulMs",  "guardMs",    "spacingHz",        "carriers",
      "centreHz",     "lowestHz", "highestHz", "modulation", "pilotSymbolEvery", "edgePilots",
      "cyclicPrefix", "rate",     "sources",   "notes",      "comment"};
  // Catches a misspelt optional field, which would otherwise go unnoticed and leave the entry with
  // its default.
  for (const auto& [key, value] : j.items()) {
    (void)value;
    if (!kKnown.contains(key)) throw TableError("unknown field '" + key + "'");
  }
  for (const char* required : {"name", "usefulMs", "guardMs", "carriers", "modulation"}) {
    if (!j.contains(required)) throw TableError(std::string("missing field '") + required + "'");
  }
  WaveformEntry e;
  e.name = text(j["name"], "name");
  if (e.name.empty()) throw TableError("name must not be empty");
  if (j.contains("title")) e.title = text(j["title"], "title");
  e.usefulMs = positive(j["usefulMs"], "usefulMs", kMaxMs, "ms");
  // Needs usefulMs already read, as it is the upper limit here. A guard of zero and one as long as
  // the useful part both pass.
  e.guardMs = notNegative(j["guardMs"], "guardMs", e.usefulMs, "ms (the useful part)");
  // For usefulMs 22.5 a missing spacing becomes 1000 / 22.5 = 44.44 Hz. A given 44.4 yields a
  // product of 0.999 and passes the 1 % check below; 45 yields 1.0125 and is refused.
  e.spacingHz = j.contains("spacingHz") ? positive(j["spacingHz"], "spacingHz", kMaxHz, "Hz") : 1000.0 / e.usefulMs;
  // The spacing of an OFDM grid is the inverse of the useful part; a table
  // that says otherwise has a typing error in one of them.
  if (std::abs(e.spacingHz * e.usefulMs / 1000.0 - 1.0) > 0.01) {
    std::ostringstream s;
    s << "spacingHz " << e.spacingHz << " is not 1000 / usefulMs (" << 1000.0 / e.usefulMs << ")";
    throw TableError(s.str());
  }
  e.carriers = whole(j["carriers"], "carriers", 1, kMaxCarriers);
  if (j.contains("centreHz")) e.centreHz = positive(j["centreHz"], "centreHz", kMaxHz, "Hz");
  // matchOne tests lowestHz alone and then dereferences highestHz as well, so one must never be
  // set without the other.
  if (j.contains("lowestHz") != j.contains("highestHz")) throw TableError("lowestHz and highestHz go together");
  if (j.contains("lowestHz")) {
    e.lowestHz = positive(j["lowestHz"], "lowestHz", kMaxHz, "Hz");
    e.highestHz = positive(j["highestHz"], "highestHz", kMaxHz, "Hz");
    // n carriers have n - 1 gaps between them: 39 carriers at 50 Hz span 1900 Hz. The tolerance of
    // half a spacing, 25 Hz here, is narrow enough that a count wrong by one carrier (50 Hz) is
    // refused.
    const double span = (e.carriers - 1) * e.spacingHz;
    if (std::abs(*e.highestHz - *e.lowestHz - span) > 0.5 * e.spacingHz) {
      std::ostringstream s;
      s << "lowestHz to highestHz is " << *e.highestHz - *e.lowestHz << " Hz, not the " << span << " Hz of "
        << e.carriers << " carriers";
      throw TableError(s.str());
    }
  }
  // An entry may also give neither; matchOne then leaves the band out of the score.
  if (e.centreHz && e.lowestHz) throw TableError("give centreHz or lowestHz and highestHz, not both");
  const nlohmann::json& m = j["modulation"];
  if (!m.is_array() || m.empty()) throw TableError("modulation must be a list of one or more classes");
  for (const nlohmann::json& c : m) {
    // An element that is not a string takes the same path as an unknown class, and dump shows it
    // in the message as JSON.
    const std::string name = c.is_string() ? c.get<std::string>() : std::string();
    if (!modulationClasses().contains(name)) {
      throw TableError("modulation " + c.dump() + " is none of dbpsk, dqpsk, d8psk, bpsk, qpsk, 8psk, qam16");
    }
    e.modulation.push_back(name);
  }
  // An explicit null means the same as leaving the field out: no interval is set.
  if (j.contains("pilotSymbolEvery") && !j["pilotSymbolEvery"].is_null()) {
    e.pilotSymbolEvery = whole(j["pilotSymbolEvery"], "pilotSymbolEvery", 2, kMaxPilotEvery);
  }
  if (j.contains("edgePilots")) {
    if (!j["edgePilots"].is_boolean()) throw TableError("edgePilots must be true or false");
    e.edgePilots = j["edgePilots"].get<bool>();
    // Relies on pilotSymbolEvery having been read just above; moving this block ahead of it would
    // refuse valid entries.
    if (e.edgePilots && !e.pilotSymbolEvery) throw TableError("edgePilots need pilotSymbolEvery");
  }
  if (j.contains("cyclicPrefix")) {
    if (!j["cyclicPrefix"].is_boolean()) throw TableError("cyclicPrefix must be true or false");
    e.cyclicPrefix = j["cyclicPrefix"].get<bool>();
  }
  if (j.contains("rate")) e.rate = whole(j["rate"], "rate", 1, kMaxRate);
  if (j.contains("sources")) {
    if (!j["sources"].is_object()) throw TableError("sources must be an object of figure: document");
    // The JSON library keeps object keys sorted, so the sources come out in key order, not in the
    // order of the file.
    for (const auto& [figure, document] : j["sources"].items()) {
      e.sources.emplace_back(figure, text(document, "sources." + figure));
    }
  }
  if (j.contains("notes")) e.notes = text(j["notes"], "notes");
  return e;
}

}  // namespace

// The result holds either a non-empty list with no error, or an error with no entries. The first
// fault ends the parse, and origin opens the message so the user sees which table is meant.
WaveformTableParse parseWaveformTable(std::string_view textIn, const std::string& origin) {
  WaveformTableParse out;
  nlohmann::json j;
  try {
    j = nlohmann::json::parse(textIn.begin(), textIn.end());
  } catch (const nlohmann::json::parse_error& e) {
    // "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
    std::string what = e.what();
    if (const auto at = what.find("] "); at != std::string::npos) what = what.substr(at + 2);
    out.error = origin + ": not JSON: " + what;
    return out;
  }
  if (!j.is_object() || !j.contains("waveforms") || !j["waveforms"].is_array()) {
    out.error = origin + ": expected an object {\"waveforms\": [...]}";
    return out;
  }
  for (const auto& [key, value] : j.items()) {
    (void)value;
    if (key != "waveforms" && key != "comment") {
      out.error = origin + ": unknown field '" + key + "' (a table has \"waveforms\" and \"comment\")";
      return out;
    }
  }
  std::set<std::string> names;
  int index = 0;
  for (const nlohmann::json& item : j["waveforms"]) {
    ++index;
    // Counted from 1. The name is added whenever it can be read, even if the rest of the entry is
    // faulty, giving for example "entry 2 (name)".
    std::string label = "entry " + std::to_string(index);
    if (item.is_object() && item.contains("name") && item["name"].is_string()) {
      label += " (" + item["name"].get<std::string>() + ")";
    }
    try {
      WaveformEntry e = entryOf(item);
      // findWaveform returns the first entry of a name, so a second one could never be found.
      // Throwing inside the try gives the message the later entry's label.
      if (!names.insert(e.name).second) throw TableError("the name is already used by an earlier entry");
      out.entries.push_back(std::move(e));
    } catch (const TableError& err) {
      // Drops the good entries read before the faulty one, so a caller cannot go on with part of a
      // table.
      out.entries.clear();
      out.error = origin + ": " + label + ": " + err.what();
      return out;
    }
  }
  if (out.entries.empty()) out.error = origin + ": the table has no entries";
  return out;
}

// The path is examined before it is opened, because opening a pipe can itself block. stat follows
// symbolic links, so a link to a regular file is accepted.
WaveformTableParse readWaveformTable(const std::string& path) {
  WaveformTableParse out;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    out.error = path + ": cannot be read: " + (errno == ENOENT ? "no such file" : std::strerror(errno));
    return out;
  }
  if (S_ISDIR(st.st_mode)) {
    out.error = path + ": cannot be read: a directory, not a file";
    return out;
  }
  // A pipe would hold the command until someone writes to it.
  if (!S_ISREG(st.st_mode)) {
    out.error = path + ": cannot be read: not a regular file (a pipe or a device)";
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    out.error = path + ": cannot be read: " + std::strerror(errno);
    return out;
  }
  std::string bytes;
  char chunk[65536];
  // The last, short read sets the fail state but still delivers bytes, which gcount reveals. A
  // file of 70000 bytes gives 65536, then 4464, then 0, which ends the loop.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.append(chunk, static_cast<std::size_t>(in.gcount()));
    // Checked while reading, so no more than one chunk beyond the limit is ever held in memory.
    if (bytes.size() > kMaxTableBytes) {
      out.error =
          path + ": larger than " + std::to_string(kMaxTableBytes / (1024 * 1024)) + " MB: not a waveform table";
      return out;
    }
  }
  // Reaching the end also sets the fail bit, so only bad() tells a real read error from a normal
  // end.
  if (in.bad()) {
    out.error = path + ": cannot be read: read error";
    return out;
  }
  return parseWaveformTable(bytes, path);
}

// The length comes from the size constant, so the bytes need no terminating zero. The view stays
// valid for the whole run because the array is static.
std::string_view builtInWaveformText() {
  return {reinterpret_cast<const char*>(kBuiltInWaveformsJson), kBuiltInWaveformsJsonSize};
}

// Parsed once, on the first call, and unchanged afterwards, so references and pointers into it
// stay valid. A faulty built-in table is a fault of the build, not of the user, hence logic_error
// instead of an error text.
const std::vector<WaveformEntry>& builtInWaveforms() {
  static const std::vector<WaveformEntry> kTable = [] {
    WaveformTableParse p = parseWaveformTable(builtInWaveformText(), "built-in waveform table");
    if (!p.error.empty()) throw std::logic_error(p.error);
    return std::move(p.entries);
  }();
  return kTable;
}

// Searches the built-in table only, not one loaded by readWaveformTable. The name must match
// exactly; the pointer is owned by the table and is null when nothing matches.
const WaveformEntry* findWaveform(std::string_view name) {
  for (const WaveformEntry& e : builtInWaveforms()) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

}  // namespace ofdm
