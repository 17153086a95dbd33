#include "ui/block_editor/layout_pacer.h"

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <algorithm>
#include <utility>

namespace pallimer {

namespace {

bool isLaidOut(const QTextBlock& block) { return block.layout() != nullptr && block.layout()->lineCount() > 0; }

}  // namespace

LayoutPacer::LayoutPacer(QTextDocument& document, QObject* parent) : QObject(parent), document_(document) {
  timer_.setInterval(0);
  connect(&timer_, &QTimer::timeout, this, &LayoutPacer::step);
}

// A document without a page size (a view never sized) is laid out by no one until it gets one: there
// is nothing to wait for, and a caret is placed at no cost.
bool LayoutPacer::laidOutTo(int position) const {
  const QTextBlock block = document_.findBlock(position);
  return document_.pageSize().isNull() || !block.isValid() || isLaidOut(block);
}

void LayoutPacer::whenLaidOutTo(int position, std::function<void()> reached) {
  position_ = position;
  reached_ = std::move(reached);
  runIfReached();
}

void LayoutPacer::forget() {
  position_ = -1;
  reached_ = nullptr;
}

void LayoutPacer::follow() {
  if (document_.characterCount() <= kAtOnce) document_.documentLayout()->blockBoundingRect(document_.lastBlock());
  if (laidOutTo(document_.characterCount() - 1)) {
    stop();
    return;
  }
  // Asking for text laid out that already is costs nothing: the steps start over from the top.
  requested_ = 0;
  if (!heldLayout_) {
    heldLayout_ = document_.documentLayout();
    heldLayout_->installEventFilter(this);
  }
  timer_.start();
}

// Qt's lazy layout runs on timers of the layout object; while the pacer lays out, they wait. Once the
// text is laid out, Qt has stopped its layout timer.
bool LayoutPacer::eventFilter(QObject* watched, QEvent* event) {
  return watched == heldLayout_ && event->type() == QEvent::Timer;
}

void LayoutPacer::step() {
  requested_ = std::min(requested_ + kStep, document_.characterCount() - 1);
  // Laying out a block lays out every block before it.
  document_.documentLayout()->blockBoundingRect(document_.findBlock(requested_));
  runIfReached();
  if (laidOutTo(document_.characterCount() - 1)) stop();
}

void LayoutPacer::finish() {
  if (timer_.isActive()) document_.documentLayout()->blockBoundingRect(document_.lastBlock());
  runIfReached();
  stop();
}

// Once the text is laid out its size is known: the view's scroll range follows now, not a turn later
// when Qt's own report would come.
void LayoutPacer::stop() {
  timer_.stop();
  if (heldLayout_) heldLayout_->removeEventFilter(this);
  heldLayout_ = nullptr;
  QAbstractTextDocumentLayout& layout = *document_.documentLayout();
  if (!document_.pageSize().isNull()) emit layout.documentSizeChanged(layout.documentSize());
}

void LayoutPacer::runIfReached() {
  if (!reached_ || !laidOutTo(position_)) return;
  const std::function<void()> run = std::exchange(reached_, nullptr);
  position_ = -1;
  run();
}

}  // namespace pallimer
