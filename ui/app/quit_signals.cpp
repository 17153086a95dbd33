/*
 * Moves a signal from its handler to the event loop through a pipe held at file level, since a
 * handler gets no object pointer. The pipe opens before the handlers go in, and the default
 * actions return before it closes.
 */
#include "ui/app/quit_signals.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace pallimer {
namespace {

int signalPipe[2] = {-1, -1};

extern "C" void writeQuitByte(int) {
  // write may change errno while the interrupted code still needs its own value.
  const int savedErrno = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = write(signalPipe[1], &byte, 1);
  errno = savedErrno;
}

void installHandler(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(signal, &action, nullptr);
}

}  // namespace

QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
  // Without a pipe, notifier_ stays null, the signals keep their previous actions and the
  // destructor has nothing to undo.
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &QuitSignals::drain);
  installHandler(SIGTERM, writeQuitByte);
  installHandler(SIGINT, writeQuitByte);
}

QuitSignals::~QuitSignals() {
  if (!notifier_) return;
  installHandler(SIGTERM, SIG_DFL);
  installHandler(SIGINT, SIG_DFL);
  notifier_.reset();
  close(signalPipe[0]);
  close(signalPipe[1]);
  signalPipe[0] = signalPipe[1] = -1;
}

// Several signals before the loop turns are one request; the gate ignores repeats anyway.
void QuitSignals::drain() {
  char bytes[64];
  // The non-blocking read fails once the pipe is empty, ending the loop: 70 waiting bytes take
  // reads of 64 and 6, then one emit.
  while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
  }
  emit quitRequested();
}

}  // namespace pallimer

#include "moc_quit_signals.cpp"
