#include "ui/toolkit/blurred_backdrop.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <vector>

namespace pallimer::toolkit {
namespace {

constexpr int kBoxPasses = 3;

// One box pass over a line of `count` pixels `stride` apart; the line's ends repeat outwards.
void boxLine(QRgb* line, int count, int stride, int radius, std::vector<QRgb>& scratch) {
  scratch.resize(count);
  for (int i = 0; i < count; ++i) scratch[i] = line[i * stride];
  const int width = 2 * radius + 1;
  std::array<int, 4> sum{};
  const auto add = [&](QRgb pixel, int sign) {
    sum[0] += sign * qAlpha(pixel);
    sum[1] += sign * qRed(pixel);
    sum[2] += sign * qGreen(pixel);
    sum[3] += sign * qBlue(pixel);
  };
  const auto at = [&](int i) { return scratch[std::clamp(i, 0, count - 1)]; };
  for (int i = -radius; i <= radius; ++i) add(at(i), 1);
  for (int i = 0; i < count; ++i) {
    line[i * stride] = qRgba(sum[1] / width, sum[2] / width, sum[3] / width, sum[0] / width);
    add(at(i + radius + 1), 1);
    add(at(i - radius), -1);
  }
}

// The nearest ancestor (or the widget itself) whose own painting covers everything behind it.
QWidget* opaqueBase(QWidget& widget) {
  QWidget* base = &widget;
  while (!base->isWindow() && !base->autoFillBackground()) base = base->parentWidget();
  return base;
}

// Paints `area` (in the coordinates of `ancestor`) of `ancestor` itself and of those of its children
// stacked below `branch`, the child on the way down to the floating widget.
void paintLevel(QImage& image, QWidget& ancestor, const QWidget& branch, const QRect& area, bool background) {
  // A rendered region's top left lands on the offset given.
  const QRect own = area & ancestor.rect();
  if (!own.isEmpty()) {
    ancestor.render(&image, own.topLeft() - area.topLeft(), QRegion(own),
                    background ? QWidget::DrawWindowBackground : QWidget::RenderFlags());
  }
  for (QObject* child : ancestor.children()) {
    if (child == &branch) break;
    auto* sibling = qobject_cast<QWidget*>(child);
    if (sibling == nullptr || sibling->isWindow() || !sibling->isVisible()) continue;
    const QRect overlap = sibling->geometry() & area;
    if (overlap.isEmpty()) continue;
    sibling->render(&image, overlap.topLeft() - area.topLeft(), QRegion(overlap.translated(-sibling->pos())));
  }
}

}  // namespace

void blurImage(QImage& image, int radius) {
  if (radius <= 0 || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied) {
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  }
  const int width = image.width();
  const int height = image.height();
  const int stride = image.bytesPerLine() / static_cast<int>(sizeof(QRgb));
  auto* pixels = reinterpret_cast<QRgb*>(image.bits());
  std::vector<QRgb> scratch;
  for (int pass = 0; pass < kBoxPasses; ++pass) {
    for (int y = 0; y < height; ++y) boxLine(pixels + y * stride, width, 1, radius, scratch);
    for (int x = 0; x < width; ++x) boxLine(pixels + x, height, stride, radius, scratch);
  }
}

QImage backdrop(const QWidget& widget, int reach) {
  if (widget.parentWidget() == nullptr) return {};
  const QWidget* base = opaqueBase(*widget.parentWidget());
  // The widget and its ancestors up to the base: each level paints below the one it leads to.
  std::vector<const QWidget*> chain{&widget};
  while (chain.back() != base) chain.push_back(chain.back()->parentWidget());

  const qreal ratio = widget.devicePixelRatioF();
  const QRect area = widget.rect().adjusted(-reach, -reach, reach, reach);
  QImage image((QSizeF(area.size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  for (std::size_t level = chain.size() - 1; level > 0; --level) {
    QWidget& ancestor = *chain[level - 1]->parentWidget();
    paintLevel(image, ancestor, *chain[level - 1], QRect(widget.mapTo(&ancestor, area.topLeft()), area.size()),
               &ancestor == base);
  }
  return image;
}

QImage blurredBackdrop(QImage backdrop, int radius) {
  if (backdrop.isNull()) return backdrop;
  const qreal ratio = backdrop.devicePixelRatio();
  const int margin = qRound(radius * ratio);
  blurImage(backdrop, margin);
  return backdrop.copy(backdrop.rect().adjusted(margin, margin, -margin, -margin));
}

}  // namespace pallimer::toolkit
