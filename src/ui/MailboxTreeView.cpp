/*
 * Draws a centred hint, in the disabled text colour, over the tree view while a hint is set and
 * the view has no model or no top-level rows. SetEmptyHint repaints only when the text actually
 * changes.
 */
#include "ui/MailboxTreeView.h"

#include <QPainter>

void TMailboxTreeView::SetEmptyHint(const QString& hint) {
  if (hint == mEmptyHint) return;
  mEmptyHint = hint;
  viewport()->update();
}

bool TMailboxTreeView::ShowsEmptyHint() const {
  return !mEmptyHint.isEmpty() && (!model() || model()->rowCount() == 0);
}

void TMailboxTreeView::paintEvent(QPaintEvent* event) {
  QTreeView::paintEvent(event);
  if (!ShowsEmptyHint()) return;
  QPainter painter(viewport());
  painter.setPen(palette().color(QPalette::Disabled, QPalette::Text));
  const QRect area = viewport()->rect().adjusted(12, 12, -12, -12);
  painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, mEmptyHint);
}
