// The signals that end a run (interrupt, terminate, hang-up, quit), held back
// for the short time a file of this run exists on disk under a name nobody
// else knows yet: a run ended in between would leave it behind. A held
// signal is delivered, with its usual effect, when the guard goes.
#pragma once

#include <signal.h>

namespace ofdm {

class EndingSignalsHeld {
 public:
  EndingSignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&held, s);
    pthread_sigmask(SIG_BLOCK, &held, &before_);
  }
  ~EndingSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  EndingSignalsHeld(const EndingSignalsHeld&) = delete;
  EndingSignalsHeld& operator=(const EndingSignalsHeld&) = delete;

 private:
  sigset_t before_{};
};

}  // namespace ofdm
