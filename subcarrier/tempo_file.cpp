#include "subcarrier/tempo_file.h"

namespace ofdm {

TempoFile::TempoFile(std::string path) : path_(std::move(path)) {}
TempoFile::~TempoFile() = default;
void TempoFile::removeOnSignal() const noexcept {}

}  // namespace ofdm
