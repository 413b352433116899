// The key decoder: a byte-driven state machine over the xterm, VT220 and
// Linux console key sequences, with terminal replies split off into their
// own channel. No I/O.
#include "display/key_decoder.h"

#include <cstdlib>
#include <utility>

#include "display/keyboard.h"

namespace ofdm {

namespace {

// Bytes of a CSI or SS3 sequence before its final byte. A key sequence is
// a few bytes; device attributes of a VT340 some 30. Longer is garbage,
// dropped up to its final byte.
constexpr std::size_t kMaxCsiLength = 64;

constexpr unsigned char kBel = 0x07;
constexpr unsigned char kCan = 0x18;  // cancels a string
constexpr unsigned char kSub = 0x1A;  // cancels a string
constexpr unsigned char kEsc = 0x1B;

// CSI sequences that only a terminal sends: private ones (device
// attributes, mouse reports) start with < = > ?; and the answers to
// reports: c (device attributes), t (window and cell size), n (status),
// y (mode report).
bool isReplyCsi(const std::string& params, unsigned char final) {
  if (!params.empty() && params[0] >= '<' && params[0] <= '?') return true;
  return final == 'c' || final == 't' || final == 'n' || final == 'y';
}

}  // namespace

void KeyDecoder::feed(unsigned char byte, std::deque<int>& out) {
  switch (state_) {
    case State::Ground:
      if (byte == kEsc) {
        state_ = State::Escape;
        lastWasCr_ = false;
        return;
      }
      if (byte == '\n' && lastWasCr_) {
        lastWasCr_ = false;  // the LF of a CR LF line end
        return;
      }
      lastWasCr_ = byte == '\r';
      if (byte == '\r' || byte == '\n') {
        out.push_back(kKeyEnter);
      } else if (byte == 0x7F || byte == 0x08) {
        out.push_back(kKeyBackspace);
      } else if (byte < 0x80) {
        out.push_back(byte);
      } else if ((byte & 0xE0) == 0xC0) {
        utf8Value_ = byte & 0x1F;
        utf8Remaining_ = 1;
        state_ = State::Utf8;
      } else if ((byte & 0xF0) == 0xE0) {
        utf8Value_ = byte & 0x0F;
        utf8Remaining_ = 2;
        state_ = State::Utf8;
      } else if ((byte & 0xF8) == 0xF0) {
        utf8Value_ = byte & 0x07;
        utf8Remaining_ = 3;
        state_ = State::Utf8;
      }
      // A stray continuation byte is dropped.
      return;

    case State::Utf8:
      if ((byte & 0xC0) != 0x80) {
        state_ = State::Ground;  // broken character: dropped, byte taken anew
        feed(byte, out);
        return;
      }
      utf8Value_ = (utf8Value_ << 6) | (byte & 0x3F);
      if (--utf8Remaining_ == 0) {
        state_ = State::Ground;
        if (utf8Value_ >= 0xA0 && utf8Value_ <= 0xFF) out.push_back(static_cast<int>(utf8Value_));
      }
      return;

    case State::Escape:
      if (byte == '[') {
        state_ = State::Csi;
        params_.clear();
      } else if (byte == 'O') {
        state_ = State::Ss3;
        params_.clear();
      } else if (byte == 'P' || byte == '_' || byte == ']' || byte == '^' || byte == 'X') {
        // DCS, APC, OSC, PM, SOS: a string up to ST (ESC \) or BEL. PM and
        // SOS carry nothing the analyser asks for and are dropped whole.
        state_ = State::String;
        string_.clear();
        stringKind_ = byte == 'P'   ? static_cast<int>(TerminalReply::Kind::Dcs)
                      : byte == '_' ? static_cast<int>(TerminalReply::Kind::Apc)
                      : byte == ']' ? static_cast<int>(TerminalReply::Kind::Osc)
                                    : -1;
      } else if (byte == kEsc) {
        out.push_back(kKeyEscape);  // ESC ESC: the first was a lone Escape
      } else {
        out.push_back(kKeyEscape);
        state_ = State::Ground;
        feed(byte, out);
      }
      return;

    case State::Ss3:
      if ((byte >= '0' && byte <= '9') || byte == ';') {
        if (params_.size() < kMaxCsiLength) {
          params_.push_back(static_cast<char>(byte));
          return;
        }
        state_ = State::Ground;
        return;
      }
      state_ = State::Ground;
      switch (byte) {
        case 'A':
          out.push_back(kKeyUp);
          break;
        case 'B':
          out.push_back(kKeyDown);
          break;
        case 'C':
          out.push_back(kKeyRight);
          break;
        case 'D':
          out.push_back(kKeyLeft);
          break;
        case 'H':
          out.push_back(kKeyHome);
          break;
        case 'F':
          out.push_back(kKeyEnd);
          break;
        case 'P':
        case 'Q':
        case 'R':
        case 'S':
          out.push_back(kKeyF1 + (byte - 'P'));
          break;
        default:
          break;  // keypad and unknown keys: dropped
      }
      return;

    case State::Csi:
      if (params_.empty() && byte == '[') {
        state_ = State::LinuxFunction;
        return;
      }
      if (byte >= 0x20 && byte <= 0x3F) {
        if (params_.size() >= kMaxCsiLength) {
          state_ = State::CsiDiscard;
          return;
        }
        params_.push_back(static_cast<char>(byte));
        return;
      }
      if (byte >= 0x40 && byte <= 0x7E) {
        finishCsi(byte, out);
        return;
      }
      state_ = byte == kEsc ? State::Escape : State::Ground;
      return;

    case State::CsiDiscard:
      // Too long for any key or reply: swallowed up to its final byte, so
      // that its tail never reads as typed characters.
      if (byte >= 0x40 && byte <= 0x7E) {
        state_ = State::Ground;
        params_.clear();
      } else if (byte < 0x20) {
        state_ = byte == kEsc ? State::Escape : State::Ground;
      }
      return;

    case State::String:
      if (byte == kEsc) {
        state_ = State::StringEscape;
      } else if (byte == kBel) {
        finishString();
      } else if (byte == kCan || byte == kSub) {
        state_ = State::Ground;
        string_.clear();
      } else if (string_.size() < kMaxStringLength) {
        string_.push_back(static_cast<char>(byte));
      }
      return;

    case State::StringEscape:
      if (byte == '\\') {
        finishString();
        return;
      }
      // Not ST: the string was cut off; the ESC begins a new sequence.
      string_.clear();
      state_ = State::Escape;
      feed(byte, out);
      return;

    case State::LinuxFunction:
      state_ = State::Ground;
      if (byte >= 'A' && byte <= 'E') out.push_back(kKeyF1 + (byte - 'A'));
      return;
  }
}

void KeyDecoder::finishCsi(unsigned char final, std::deque<int>& out) {
  state_ = State::Ground;
  if (isReplyCsi(params_, final)) {
    addReply(TerminalReply::Kind::Csi, params_ + static_cast<char>(final));
    return;
  }
  const int first = std::atoi(params_.c_str());
  switch (final) {
    case 'A':
      out.push_back(kKeyUp);
      return;
    case 'B':
      out.push_back(kKeyDown);
      return;
    case 'C':
      out.push_back(kKeyRight);
      return;
    case 'D':
      out.push_back(kKeyLeft);
      return;
    case 'H':
      out.push_back(kKeyHome);
      return;
    case 'F':
      out.push_back(kKeyEnd);
      return;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      out.push_back(kKeyF1 + (final - 'P'));
      return;
    case '~':
      break;
    default:
      return;
  }
  switch (first) {
    case 1:
    case 7:
      out.push_back(kKeyHome);
      return;
    case 2:
      out.push_back(kKeyInsert);
      return;
    case 3:
      out.push_back(kKeyDelete);
      return;
    case 4:
    case 8:
      out.push_back(kKeyEnd);
      return;
    case 5:
      out.push_back(kKeyPageUp);
      return;
    case 6:
      out.push_back(kKeyPageDown);
      return;
    default:
      break;
  }
  if (first >= 11 && first <= 15)
    out.push_back(kKeyF1 + (first - 11));  // F1..F5
  else if (first >= 17 && first <= 21)
    out.push_back(kKeyF1 + 5 + (first - 17));  // F6..F10
  else if (first == 23 || first == 24)
    out.push_back(kKeyF1 + 10 + (first - 23));  // F11, F12
}

bool KeyDecoder::pending() const { return state_ != State::Ground; }

void KeyDecoder::flushPending(std::deque<int>& out) {
  if (state_ == State::Escape) out.push_back(kKeyEscape);
  state_ = State::Ground;
  params_.clear();
  string_.clear();
}

std::vector<TerminalReply> KeyDecoder::takeReplies() {
  std::vector<TerminalReply> taken(std::make_move_iterator(replies_.begin()), std::make_move_iterator(replies_.end()));
  replies_.clear();
  return taken;
}

void KeyDecoder::addReply(TerminalReply::Kind kind, std::string body) {
  if (replies_.size() >= kMaxReplies) replies_.pop_front();
  replies_.push_back(TerminalReply{kind, std::move(body)});
}

void KeyDecoder::finishString() {
  state_ = State::Ground;
  if (stringKind_ >= 0) addReply(static_cast<TerminalReply::Kind>(stringKind_), std::move(string_));
  string_.clear();
}

}  // namespace ofdm
