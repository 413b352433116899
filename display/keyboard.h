// The keyboard queue and its sources: the terminal, the graphics window and
// a test script. A key is an int: 0..255 for a character, kKey* for the
// special keys (arrows, function keys), which arrive as one key each.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace ofdm {

inline constexpr int kKeyEnter = '\r';
inline constexpr int kKeyBackspace = 8;
inline constexpr int kKeyEscape = 27;
inline constexpr int kKeySpecial = 0x100;  // all special keys are >= this
inline constexpr int kKeyUp = 0x101;
inline constexpr int kKeyDown = 0x102;
inline constexpr int kKeyRight = 0x103;
inline constexpr int kKeyLeft = 0x104;
inline constexpr int kKeyHome = 0x105;
inline constexpr int kKeyEnd = 0x106;
inline constexpr int kKeyInsert = 0x107;
inline constexpr int kKeyDelete = 0x108;
inline constexpr int kKeyPageUp = 0x109;
inline constexpr int kKeyPageDown = 0x10A;
inline constexpr int kKeyF1 = 0x111;  // F1..F12 = kKeyF1 + 0..11

// Upper case of a character key; special keys unchanged.
int upperKey(int key);

class KeySource {
 public:
  virtual ~KeySource() = default;
  // Appends the keys available now. With timeoutMs > 0 it may wait up to
  // that long for the first key; timeoutMs < 0 waits until one arrives or the
  // source closes. Never throws for end of input: it reports closed() then.
  virtual void poll(std::deque<int>& out, int timeoutMs) = 0;
  // True when the source can deliver no further key (closed standard input,
  // script at its end).
  virtual bool closed() const = 0;
};

class Keyboard {
 public:
  void addSource(KeySource* source);     // not owned
  void removeSource(KeySource* source);

  // True when a key is waiting; the key stays waiting. Cheap: the sources
  // are asked only every so often, the queue every time.
  bool keyWaiting();
  // Waits for one key. Throws RuntimeError(100) when every source is closed
  // and no key is left.
  int readKey();
  // Puts a key at the end of the queue (window events use this).
  void push(int key);

 private:
  void pollSources(int timeoutMs);
  std::deque<int> queue_;
  std::vector<KeySource*> sources_;
  unsigned pollCounter_ = 0;
};

// Test source: a script of keys, each released after a number of
// keyWaiting() polls, so a test can make a key arrive in the middle of a
// computation. At its end the script is closed (a wait then is a read error,
// just as closed standard input).
class ScriptedKeys : public KeySource {
 public:
  // Keys available at once (typed ahead).
  ScriptedKeys& type(const std::string& text);
  ScriptedKeys& key(int key);
  // The next keys become available only after `polls` more polls of the
  // source by the keyboard, without a blocking wait in between.
  ScriptedKeys& afterPolls(long polls);

  void poll(std::deque<int>& out, int timeoutMs) override;
  bool closed() const override;

 private:
  struct Item {
    int key;
    long releaseAfter;  // polls still to pass before this key comes
  };
  std::deque<Item> items_;
  long pendingDelay_ = 0;
};

}  // namespace ofdm
