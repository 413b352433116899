// Turns the bytes a terminal sends into keys and terminal replies. Pure: no
// descriptor, no clock; the terminal feeds it and tells it when the input
// fell silent.
#pragma once

#include <deque>
#include <string>
#include <vector>

namespace ofdm {

// A sequence the terminal sent in answer to a query, never typed: device
// attributes (CSI ? ... c), window and cell size reports (CSI 4;h;w t,
// CSI 6;h;w t), and the strings of DCS (ESC P), APC (ESC _, the kitty
// graphics reply) and OSC (ESC ]).
struct TerminalReply {
  enum class Kind { Csi, Dcs, Apc, Osc };
  Kind kind;
  // Csi: the parameter bytes and the final byte ("?62;4c", "6;20;10t").
  // Strings: the bytes between the introducer and the terminator.
  std::string body;
  bool operator==(const TerminalReply&) const = default;
};

// An escape sequence of an arrow, editing or function key becomes one key
// (xterm, VT220 and Linux console forms); unknown sequences are dropped
// whole. '\r' and '\n' give kKeyEnter ("\r\n" only one), 127 and 8 give
// kKeyBackspace. UTF-8 letters up to U+00FF give their Latin-1 code, others
// are dropped. A lone ESC stays pending until the caller, after a short
// silence, calls flushPending(). Replies go to their own channel, so that an
// answer arriving late never reaches the dialogue as keys.
class KeyDecoder {
 public:
  void feed(unsigned char byte, std::deque<int>& out);
  // True while an escape sequence, string or UTF-8 character is incomplete.
  bool pending() const;
  // The input fell silent: a lone ESC becomes kKeyEscape, an incomplete
  // sequence or string is dropped.
  void flushPending(std::deque<int>& out);

  // The replies decoded so far, oldest first; the channel is empty after.
  std::vector<TerminalReply> takeReplies();

  static constexpr std::size_t kMaxStringLength = 8192;  // bytes kept of a string; the rest is dropped
  static constexpr std::size_t kMaxReplies = 64;         // replies kept; older ones are dropped

 private:
  enum class State { Ground, Escape, Csi, CsiDiscard, Ss3, LinuxFunction, Utf8, String, StringEscape };
  void finishCsi(unsigned char final, std::deque<int>& out);
  void finishString();
  void addReply(TerminalReply::Kind kind, std::string body);
  State state_ = State::Ground;
  std::string params_;      // parameter bytes of a CSI or SS3 sequence
  std::string string_;      // body of a DCS, APC or OSC string
  int stringKind_ = -1;     // TerminalReply::Kind of the string, -1: dropped (PM, SOS)
  char32_t utf8Value_ = 0;  // code point being assembled
  int utf8Remaining_ = 0;   // continuation bytes still expected
  bool lastWasCr_ = false;
  std::deque<TerminalReply> replies_;
};

}  // namespace ofdm
