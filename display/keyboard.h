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
// ENTER that arrived in the same read of the terminal directly after another
// key: typed together with it ("y" and ENTER by habit). It reads as ENTER,
// except right after a single-key answer, which takes it along.
inline constexpr int kKeyEnterTypedWithKey = 0x1000D;

// Marks keys[from..], the keys of one read: each kKeyEnter that directly
// follows another key of the same read becomes kKeyEnterTypedWithKey.
void markLineEndsTypedWithAKey(std::deque<int>& keys, std::size_t from);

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
  // keyWaiting() asks the sources on its 1st, (1 + kPollEvery)th,
  // (1 + 2 kPollEvery)th ... call with an empty queue. Counted in calls, not
  // time, so a scripted test sees the same polls on every run.
  static constexpr unsigned kPollEvery = 16;  // calls

  void addSource(KeySource* source);  // not owned
  void removeSource(KeySource* source);

  // True when a key is waiting; the key stays waiting. Cheap: the sources
  // are asked only every so often, the queue every time.
  bool keyWaiting();
  // Waits for one key. Throws RuntimeError(100) when every source is closed
  // and no key is left. kKeyEnterTypedWithKey reads as kKeyEnter.
  int readKey();
  // readKey() for a key that is a whole answer: an ENTER typed together with
  // it is read with it, so that it cannot stop the computation that follows.
  int readAnswerKey();
  // Waits until a key is waiting and leaves it in the queue. Throws like
  // readKey(). One source is polled with no time limit; several in turn,
  // kCyclePollMs each.
  void waitForKey();
  static constexpr int kCyclePollMs = 10;  // ms
  // Puts a key at the end of the queue (window events use this).
  void push(int key);

 private:
  void pollSources(int timeoutMs);
  std::deque<int> queue_;
  std::vector<KeySource*> sources_;
  unsigned pollCounter_ = 0;
};

// In the header: a search asks before every block, millions of times, and
// the call must cost no more than the counter it mostly is.
inline bool Keyboard::keyWaiting() {
  if (!queue_.empty()) return true;
  if (pollCounter_++ % kPollEvery == 0) pollSources(0);
  return !queue_.empty();
}

// Test source: a script of keys, each released after a number of
// keyWaiting() polls, so a test can make a key arrive in the middle of a
// computation. At its end the script is closed (a wait then is a read error,
// just as closed standard input).
//
// Timing is counted in calls of poll() on the script. A poll with timeout 0
// (keyWaiting() reaching the source, every Keyboard::kPollEvery calls) uses
// up one poll of the delay in front of the next key; once the delay is used
// up, the next poll releases that key together with every following key that
// has no delay of its own. A waiting poll (timeout != 0, from readKey() or
// waitForKey()) releases the next key at once, so a wait for a key never
// spins. Counting starts with the poll after the previous key was released.
class ScriptedKeys : public KeySource {
 public:
  // Keys available at once (typed ahead). '\n' and '\r' give kKeyEnter,
  // '\b' gives kKeyBackspace, as the terminal decodes them.
  ScriptedKeys& type(const std::string& text);
  ScriptedKeys& key(int key);
  // The next key (and those typed after it) becomes available only after
  // `polls` polls with timeout 0 have seen nothing: afterPolls(2) lets two
  // polls pass empty and the third one brings the key. Delays add up when
  // given twice before a key.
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
