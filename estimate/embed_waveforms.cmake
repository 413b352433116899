# Writes the bytes of the waveform table (IN) as a C++ array (OUT), so that
# the tools carry the table and work from any directory. Run by the build
# whenever the table changes: cmake -DIN=... -DOUT=... -P embed_waveforms.cmake
file(READ "${IN}" hex HEX)
string(LENGTH "${hex}" digits)
math(EXPR size "${digits} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}.tmp"
"// Generated from estimate/waveforms.json by estimate/embed_waveforms.cmake: do not edit.\n"
"#include <cstddef>\n"
"namespace ofdm {\n"
"extern const unsigned char kBuiltInWaveformsJson[];\n"
"extern const std::size_t kBuiltInWaveformsJsonSize;\n"
"const unsigned char kBuiltInWaveformsJson[] = {\n${bytes}0x00};\n"
"const std::size_t kBuiltInWaveformsJsonSize = ${size};\n"
"}  // namespace ofdm\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
