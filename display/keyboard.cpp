// The key queue over its sources, and the scripted source of the tests.
// No terminal code here: the terminal is one source among others.
#include "display/keyboard.h"

#include <algorithm>

#include "core/runtime_error.h"

namespace ofdm {

int upperKey(int key) {
  if (key >= 'a' && key <= 'z') return key - 'a' + 'A';
  return key;
}

void Keyboard::addSource(KeySource* source) {
  // A source listed twice would be polled twice per round, so duplicates are ignored, as is null.
  if (source != nullptr && std::find(sources_.begin(), sources_.end(), source) == sources_.end()) {
    sources_.push_back(source);
  }
}

void Keyboard::removeSource(KeySource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void Keyboard::pollSources(int timeoutMs) {
  for (KeySource* s : sources_) {
    if (!s->closed()) s->poll(queue_, timeoutMs);
  }
}

void Keyboard::waitForKey() {
  while (queue_.empty()) {
    // Rebuilt on each round, since a source may close during its poll.
    std::vector<KeySource*> open;
    for (KeySource* s : sources_) {
      if (!s->closed()) open.push_back(s);
    }
    // Reached only with an empty queue, so keys already queued are still read after the last
    // source has closed.
    if (open.empty()) throw RuntimeError(error_code::kDiskRead);
    // A lone source may block without limit; with several, that would keep the others from being
    // heard.
    if (open.size() == 1) {
      open.front()->poll(queue_, -1);
    } else {
      for (KeySource* s : open) {
        s->poll(queue_, kCyclePollMs);
        if (!queue_.empty()) break;
      }
    }
  }
}

int Keyboard::readKey() {
  waitForKey();
  const int key = queue_.front();
  queue_.pop_front();
  // The mark is translated only on the way out, so that readAnswerKey() can still tell it from a
  // plain ENTER in the queue.
  return key == kKeyEnterTypedWithKey ? kKeyEnter : key;
}

int Keyboard::readAnswerKey() {
  const int key = readKey();
  if (!queue_.empty() && queue_.front() == kKeyEnterTypedWithKey) queue_.pop_front();
  return key;
}

void markLineEndsTypedWithAKey(std::deque<int>& keys, std::size_t from) {
  // Starts at from + 1, so the first key of a read is never marked. The keys y, ENTER, ENTER of
  // one read become y, marked, plain: the second ENTER follows a marked one and stays.
  for (std::size_t i = from + 1; i < keys.size(); ++i) {
    const int before = keys[i - 1];
    if (keys[i] == kKeyEnter && before != kKeyEnter && before != kKeyEnterTypedWithKey) {
      keys[i] = kKeyEnterTypedWithKey;
    }
  }
}

void Keyboard::push(int key) { queue_.push_back(key); }

ScriptedKeys& ScriptedKeys::type(const std::string& text) {
  for (const char c : text) {
    if (c == '\n' || c == '\r') {
      key(kKeyEnter);
    } else if (c == '\b') {
      key(kKeyBackspace);
    } else {
      // Where char is signed, byte 0xE4 would otherwise become -28 instead of 228.
      key(static_cast<unsigned char>(c));
    }
  }
  return *this;
}

ScriptedKeys& ScriptedKeys::key(int k) {
  items_.push_back(Item{k, pendingDelay_});
  pendingDelay_ = 0;
  return *this;
}

ScriptedKeys& ScriptedKeys::afterPolls(long polls) {
  pendingDelay_ += std::max(0L, polls);
  return *this;
}

void ScriptedKeys::poll(std::deque<int>& out, int timeoutMs) {
  if (items_.empty()) return;
  Item& front = items_.front();
  if (timeoutMs != 0) {
    front.releaseAfter = 0;
  } else if (front.releaseAfter > 0) {
    // With afterPolls(2) the count goes 2, 1, 0 over two empty polls; the third releases the key.
    --front.releaseAfter;
    return;
  }
  // The front key is due; keys typed after it without a delay come along.
  do {
    out.push_back(items_.front().key);
    items_.pop_front();
  } while (!items_.empty() && items_.front().releaseAfter == 0);
}

bool ScriptedKeys::closed() const { return items_.empty(); }

}  // namespace ofdm
