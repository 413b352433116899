// The table of published multi-carrier waveforms: the one built into the
// tools (estimate/waveforms.json, embedded at build time) and a user's own
// in the same format. Parsing only: no files beyond the one named, no state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ofdm {

struct WaveformEntry {
  std::string name;                 // unique within a table, the key of ofdm-synth --waveform
  std::string title;                // a longer human name; may be empty
  double usefulMs = 0;              // ms, the useful part (the transform length)
  double guardMs = 0;               // ms, the cyclic prefix
  double spacingHz = 0;             // Hz; 1000 / usefulMs when the file gives none
  int carriers = 0;                 // data carriers of the band
  std::optional<double> centreHz;   // Hz, the band's centre, when it is fixed
  std::optional<double> lowestHz;   // Hz, the lowest and highest carrier, when fixed
  std::optional<double> highestHz;  //    (both or neither)
  // The classes of the estimate the carriers may show, the usual first:
  // "dbpsk", "dqpsk", "d8psk", "bpsk", "qpsk", "8psk", "qam16".
  std::vector<std::string> modulation;
  std::optional<int> pilotSymbolEvery;  // a pilot symbol every N symbols; none: no pilot symbols
  bool edgePilots = false;              // a carrier beyond each edge on the pilot symbols
  bool cyclicPrefix = true;             // false: windowed symbols, which the estimate cannot time
  int rate = 8000;                      // Hz, the sampling frequency ofdm-synth --waveform uses by default
  std::vector<std::pair<std::string, std::string>> sources;  // figure -> public document
  std::string notes;                                         // what is not certain
};

struct WaveformTableParse {
  std::vector<WaveformEntry> entries;
  std::string error;  // empty when the table is usable
};

// A table from its JSON text: {"waveforms": [entry, ...]} with the fields of
// WaveformEntry under the same names ("comment" keys are ignored). `origin`
// names the table in the error messages. Unknown fields, wrong types,
// impossible figures and repeated names are errors naming the entry.
WaveformTableParse parseWaveformTable(std::string_view text, const std::string& origin);

// The table of a file: as parseWaveformTable, or an error naming the path
// when it cannot be read.
WaveformTableParse readWaveformTable(const std::string& path);

// The built-in table, parsed once. It is checked by the tests; a damaged
// built-in table would be a build fault, not the user's.
const std::vector<WaveformEntry>& builtInWaveforms();

// The entry of that name in the built-in table, or none.
const WaveformEntry* findWaveform(std::string_view name);

// The built-in table's JSON text as embedded at build time.
std::string_view builtInWaveformText();

}  // namespace ofdm
