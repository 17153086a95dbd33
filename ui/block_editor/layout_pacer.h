// The text layout of a large change, a bounded step per turn of the event loop. Qt lays out text it
// takes as new (a document rendered whole) lazily, but in steps that double up to 200,000 characters,
// and a caret or a scroll beyond the laid-out text lays out everything before it at once: either holds
// the main thread for a long time in a megabyte of text. While text is left to lay out, the pacer holds
// back Qt's own lazy steps and lays out a fixed number of characters per turn itself; work that needs a
// position laid out (placing a selection there) waits for the pacer to get there, or has it finish at
// once when the user acts meanwhile.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTextDocument>
#include <QTimer>
#include <functional>

namespace pallimer {

class LayoutPacer : public QObject {
 public:
  // Characters laid out per turn: some milliseconds of work.
  static constexpr int kStep = 16'384;
  // The most text laid out at once, in the turn that changed it: a note of this size is laid out
  // whole as it changes, as before any pacing; a change of more is rendered whole and paced.
  static constexpr int kAtOnce = 65'536;

  explicit LayoutPacer(QTextDocument& document, QObject* parent = nullptr);

  // After every change of the text: paces the layout while text is left to lay out.
  void follow();
  // Whether the layout has reached the block holding `position`.
  bool laidOutTo(int position) const;
  // Runs `reached` once the block holding `position` is laid out: now when it is, else from a later
  // turn. A newer request replaces an older one that has not run yet.
  void whenLaidOutTo(int position, std::function<void()> reached);
  // Lays out everything left now and runs a waiting request: before input that must see the final
  // layout.
  void finish();
  // Forgets a waiting request; the layout still goes on in steps.
  void forget();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void step();
  void stop();
  void runIfReached();

  QTextDocument& document_;
  QPointer<QObject> heldLayout_;  // the layout whose own lazy steps are held back while pacing
  QTimer timer_;
  int requested_ = 0;             // laid out up to here by the pacer's last step
  int position_ = -1;             // the waiting request's position
  std::function<void()> reached_;
};

}  // namespace pallimer
