/*
 * Draws the program's icons with QPainter the first time each is asked for and keeps them in a
 * hash keyed by an integer. Each public function owns a key range (100 tree nodes, 200 message
 * rows, 300 headers, 400 accounts, 500 tools, 600 request states) and hands Cached a drawing
 * lambda. Cached calls Make only when the key is missing, and Make paints the lambda in a 16-unit
 * space at 16 and 32 pixels. The lambdas are built from shared painters such as Folder, Envelope,
 * Magnifier and Disc. A post routine empties the cache when the application object is destroyed.
 * Sort arrows and the application icon are not cached.
 */
#include "ui/Icons.h"

#include "mailboxes/SpaceMapPicture.h"

#include <QApplication>
#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>

#include <functional>

namespace Icons {

namespace {

using TDraw = std::function<void(QPainter&)>;

// Draws `draw` (which works in a 16 by 16 space) at 16 and 32 pixels.
QIcon Make(const TDraw& draw) {
  // Each pass scales the 16-unit drawing to the pixmap: at 32 pixels the factor is 2, so a point
  // at (8, 8) lands at (16, 16).
  QIcon icon;
  for (const int side : {16, 32}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 16.0, side / 16.0);
    draw(painter);
    // The painter has to release the pixmap before the pixmap is added to the icon.
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

// Icons are drawn once per key and kept while the application object lives: pixmaps
// must not outlive it.
QHash<int, QIcon>& Cache() {
  static QHash<int, QIcon> cache;
  return cache;
}

void ClearCache() { Cache().clear(); }

QIcon Cached(int key, const TDraw& draw) {
  QHash<int, QIcon>& cache = Cache();
  const auto it = cache.constFind(key);
  // On a hit the stored icon comes back and the lambda never runs, so a lambda has to draw the
  // same picture every time it gets the same key.
  if (it != cache.constEnd()) return *it;
  QIcon icon = Make(draw);
  // The post routine is registered only when the first entry goes into an empty cache; once
  // ClearCache has emptied it, the next insert registers it again. Qt runs post routines while the
  // application object is being destroyed, so the pixmaps are freed before it is gone.
  if (cache.isEmpty()) qAddPostRoutine(ClearCache);
  cache.insert(key, icon);
  return icon;
}

// A darker shade of the fill, 0.8 units wide, which is 1.6 pixels in the 32-pixel form.
QPen Outline(const QColor& fill) { return QPen(fill.darker(170), 0.8); }

// The tab-shaped back is drawn first in a slightly darker fill. The front flap is drawn over it in
// the plain fill and covers the back's lower part.
void Folder(QPainter& p, const QColor& fill) {
  QPainterPath back;
  back.moveTo(1.5, 3.5);
  back.lineTo(6, 3.5);
  back.lineTo(7.5, 5);
  back.lineTo(14.5, 5);
  back.lineTo(14.5, 13.5);
  back.lineTo(1.5, 13.5);
  back.closeSubpath();
  p.setPen(Outline(fill));
  p.setBrush(fill.darker(115));
  p.drawPath(back);
  QPainterPath front;
  front.moveTo(1.5, 13.5);
  front.lineTo(3, 7);
  front.lineTo(15.5, 7);
  front.lineTo(14.5, 13.5);
  front.closeSubpath();
  p.setBrush(fill);
  p.drawPath(front);
}

// The flap is a V from both top corners down to the centre at 60 percent of the height; for the
// message rect (1.5, 4.5, 12, 8.5) its tip is at (7.5, 9.6).
void Envelope(QPainter& p, const QColor& fill, const QRectF& r) {
  p.setPen(Outline(fill));
  p.setBrush(fill);
  p.drawRect(r);
  QPainterPath flap;
  flap.moveTo(r.topLeft());
  flap.lineTo(r.center().x(), r.top() + r.height() * 0.6);
  flap.lineTo(r.topRight());
  p.setBrush(Qt::NoBrush);
  p.drawPath(flap);
}

void PaperClip(QPainter& p) {
  p.setPen(QPen(QColor(70, 70, 80), 1.1, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  QPainterPath clip;
  clip.moveTo(11, 9);
  clip.lineTo(11, 3);
  clip.arcTo(QRectF(11, 1, 3, 3), 180, -180);
  clip.lineTo(14, 11);
  clip.arcTo(QRectF(10, 9.5, 4, 4), 0, -180);
  clip.lineTo(10, 5);
  p.drawPath(clip);
}

// The lens comes first, then the handle from its lower right to the corner, so the handle overlaps
// the ring.
void Magnifier(QPainter& p, const QColor& ring) {
  p.setPen(QPen(ring, 1.6));
  p.setBrush(QColor(220, 235, 250));
  p.drawEllipse(QRectF(2, 2, 8, 8));
  p.setPen(QPen(QColor(90, 60, 30), 2.4, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(9.5, 9.5), QPointF(14, 14));
}

void Bars(QPainter& p) {
  const QColor colours[] = {QColor(230, 60, 40), QColor(245, 160, 30), QColor(240, 210, 60)};
  const double heights[] = {12, 8, 5};
  // Three bars standing on y 14.5, with left edges at 1.5, 6 and 10.5 and heights of 12, 8 and 5.
  for (int i = 0; i < 3; ++i) {
    p.setPen(Outline(colours[i]));
    p.setBrush(colours[i]);
    p.drawRect(QRectF(1.5 + i * 4.5, 14.5 - heights[i], 3.5, heights[i]));
  }
}

void Gauge(QPainter& p) {
  p.setPen(QPen(QColor(60, 60, 60), 0.8));
  p.setBrush(QColor(150, 220, 120));
  p.drawRect(QRectF(1.5, 5.5, 13, 5));
  // The red bar is drawn over the green one and covers 8.5 of its 13 units.
  p.setBrush(QColor(220, 60, 50));
  p.drawRect(QRectF(1.5, 5.5, 8.5, 5));
}

void Cylinder(QPainter& p, const QColor& fill) {
  p.setPen(Outline(fill));
  p.setBrush(fill);
  p.drawRect(QRectF(3, 4, 10, 9));
  p.drawEllipse(QRectF(3, 11, 10, 4));
  // The lighter top ellipse is drawn last so that it covers the top edge of the body rectangle.
  p.setBrush(fill.lighter(120));
  p.drawEllipse(QRectF(3, 2, 10, 4));
}

void Cross(QPainter& p, const QColor& colour, double width) {
  p.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(4.5, 4.5), QPointF(11.5, 11.5));
  p.drawLine(QPointF(11.5, 4.5), QPointF(4.5, 11.5));
}

void Disc(QPainter& p, const QColor& fill) {
  p.setPen(Outline(fill));
  p.setBrush(fill);
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
}

void Tick(QPainter& p) {
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath tick;
  tick.moveTo(4.5, 8.5);
  tick.lineTo(7, 11);
  tick.lineTo(11.5, 5.5);
  p.drawPath(tick);
}

void Gear(QPainter& p) {
  const QColor fill(130, 135, 145);
  p.setPen(Outline(fill));
  p.setBrush(fill);
  // The eight teeth are drawn in a space moved to the centre and turned 45 degrees after each
  // tooth; restore undoes that before the body is drawn.
  p.save();
  p.translate(8, 8);
  for (int i = 0; i < 8; ++i) {
    p.drawRect(QRectF(-1.3, -7, 2.6, 3));
    p.rotate(45);
  }
  p.restore();
  p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  // The hole takes the palette's Base colour at the moment the icon is first drawn, and the cached
  // icon keeps that colour.
  p.setBrush(QApplication::palette().color(QPalette::Base));
  p.drawEllipse(QRectF(6, 6, 4, 4));
}

void Percent(QPainter& p) {
  p.setPen(QPen(QColor(40, 90, 160), 1.3));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(2, 2, 4, 4));
  p.drawEllipse(QRectF(10, 10, 4, 4));
  p.drawLine(QPointF(13, 2.5), QPointF(3, 13.5));
}

void Hash(QPainter& p) {
  p.setPen(QPen(QColor(40, 90, 160), 1.3));
  p.drawLine(QPointF(6, 2), QPointF(5, 14));
  p.drawLine(QPointF(11, 2), QPointF(10, 14));
  p.drawLine(QPointF(2.5, 6), QPointF(14, 6));
  p.drawLine(QPointF(2, 10.5), QPointF(13.5, 10.5));
}

void Sigma(QPainter& p) {
  p.setPen(QPen(QColor(40, 90, 160), 1.4, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  p.setBrush(Qt::NoBrush);
  QPainterPath sigma;
  sigma.moveTo(12.5, 4);
  sigma.lineTo(12.5, 2.5);
  sigma.lineTo(3.5, 2.5);
  sigma.lineTo(8.5, 8);
  sigma.lineTo(3.5, 13.5);
  sigma.lineTo(12.5, 13.5);
  sigma.lineTo(12.5, 12);
  p.drawPath(sigma);
}

void Weight(QPainter& p, bool total) {
  const QColor fill(110, 120, 135);
  p.setPen(Outline(fill));
  p.setBrush(fill);
  QPainterPath w;
  w.moveTo(4, 6);
  w.lineTo(12, 6);
  w.lineTo(14.5, 14.5);
  w.lineTo(1.5, 14.5);
  w.closeSubpath();
  p.drawPath(w);
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(QRectF(6, 2, 4, 4));
  // The total form adds a white plus sign on the body.
  if (total) {
    p.setPen(QPen(Qt::white, 1.2));
    p.drawLine(QPointF(8, 8.5), QPointF(8, 12.5));
    p.drawLine(QPointF(6, 10.5), QPointF(10, 10.5));
  }
}

}  // namespace

QColor FolderColor(int imageIndex) { return SpaceMap::SizeClassColor(imageIndex); }

// Classes 3 and up reuse the colour of the class three below them: 4 gives FolderColor(1).
QColor MessageColor(int sizeClass) { return FolderColor(sizeClass >= 3 ? sizeClass - 3 : sizeClass); }

QIcon TreeNode(int imageIndex) {
  // The key is 100 plus the index. Indexes 3 and 10 get their own pictures; every other index gets
  // a folder in FolderColor's colour.
  return Cached(100 + imageIndex, [imageIndex](QPainter& p) {
    if (imageIndex == 3) {
      // The account: a small server box.
      const QColor fill(90, 130, 190);
      p.setPen(Outline(fill));
      p.setBrush(fill);
      p.drawRoundedRect(QRectF(2.5, 1.5, 11, 13), 1.5, 1.5);
      p.setPen(QPen(Qt::white, 1));
      p.drawLine(QPointF(4.5, 5), QPointF(11.5, 5));
      p.drawLine(QPointF(4.5, 8), QPointF(11.5, 8));
      p.setBrush(QColor(120, 230, 120));
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF(10, 10.5, 2, 2));
      return;
    }
    if (imageIndex == 10) {
      // A name in the hierarchy that is no mailbox: an outlined folder.
      p.setPen(QPen(QColor(140, 140, 140), 1, Qt::DashLine));
      p.setBrush(Qt::NoBrush);
      p.drawRect(QRectF(1.5, 4.5, 13, 9));
      return;
    }
    Folder(p, FolderColor(imageIndex));
  });
}

QIcon MessageRow(int sizeClass) {
  return Cached(200 + sizeClass, [sizeClass](QPainter& p) {
    Envelope(p, MessageColor(sizeClass), QRectF(1.5, 4.5, 12, 8.5));
    // Classes from 3 up draw the clip over the envelope's right side.
    if (sizeClass >= 3) PaperClip(p);
  });
}

QIcon TreeHeader(int column) {
  return Cached(300 + column, [column](QPainter& p) {
    switch (column) {
      case 0: Folder(p, FolderColor(0)); break;
      case 1: Hash(p); break;
      case 2: Sigma(p); break;
      case 3: Weight(p, false); break;
      case 4: Weight(p, true); break;
      case 5: Percent(p); break;
      default: break;
    }
  });
}

QIcon Account(bool ssl) {
  return Cached(ssl ? 400 : 401, [ssl](QPainter& p) {
    const QColor body = ssl ? QColor(215, 170, 40) : QColor(150, 150, 150);
    p.setPen(QPen(body.darker(160), 1.6));
    p.setBrush(Qt::NoBrush);
    // drawArc takes its angles in sixteenths of a degree, so 180 * 16 is the upper half of the
    // ellipse. The open shackle is moved 3 units right and 1 unit up from the closed one.
    if (ssl)
      p.drawArc(QRectF(4.5, 1.5, 7, 9), 0, 180 * 16);  // closed shackle
    else
      p.drawArc(QRectF(7.5, 0.5, 7, 9), 0, 180 * 16);  // opened shackle
    p.setPen(Outline(body));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2.5, 7, 11, 8), 1.5, 1.5);
  });
}

QIcon Tool(TTool tool) {
  // The key is 500 plus the enumerator's value.
  return Cached(500 + static_cast<int>(tool), [tool](QPainter& p) {
    switch (tool) {
      case TTool::CheckSize: Bars(p); break;
      case TTool::CheckQuota: Gauge(p); break;
      case TTool::AccountBackup: Cylinder(p, QColor(90, 150, 210)); break;
      case TTool::CancelAction:
        Disc(p, QColor(210, 50, 40));
        Cross(p, Qt::white, 2);
        break;
      case TTool::ListBySize:
        for (int i = 0; i < 4; ++i) {
          p.setPen(QPen(QColor(60, 90, 150), 1.6));
          p.drawLine(QPointF(2, 3 + i * 3.3), QPointF(14 - i * 3, 3 + i * 3.3));
        }
        break;
      case TTool::GlobalSearch:
        Folder(p, FolderColor(0));
        // A three-quarter-size magnifier is moved to (4, 4) over the folder, so it spans 5.5 to
        // 14.5, the lower right.
        p.save();
        p.translate(4, 4);
        p.scale(0.75, 0.75);
        Magnifier(p, QColor(40, 80, 150));
        p.restore();
        break;
      case TTool::Options: Gear(p); break;
      case TTool::Search: Magnifier(p, QColor(40, 80, 150)); break;
      case TTool::SearchNot:
        Magnifier(p, QColor(40, 80, 150));
        p.setPen(QPen(QColor(210, 50, 40), 1.6));
        p.drawLine(QPointF(1, 15), QPointF(15, 1));
        break;
      case TTool::AdvancedSearch:
        Magnifier(p, QColor(40, 80, 150));
        p.setPen(QPen(QColor(40, 140, 60), 1.6));
        p.drawLine(QPointF(12, 1), QPointF(12, 7));
        p.drawLine(QPointF(9, 4), QPointF(15, 4));
        break;
      case TTool::ClearSearch:
        Magnifier(p, QColor(40, 80, 150));
        Cross(p, QColor(210, 50, 40), 1.6);
        break;
    }
  });
}

QIcon RequestState(int state, int frame) {
  if (state < 1 || state > 4) return {};
  // The key holds a frame only for state 1. frame & 7 keeps the low three bits, so frame 9 gives
  // key 611, while state 2 gives 620 for any frame.
  const int key = 600 + state * 10 + (state == 1 ? (frame & 7) : 0);
  return Cached(key, [state, frame](QPainter& p) {
    switch (state) {
      case 1: {
        // Eight dots around a circle; the bright one moves on with every frame.
        for (int i = 0; i < 8; ++i) {
          // age counts how many frames ago this dot was the bright one. Its alpha drops by 0.11
          // per step, from 1.0 at age 0 to 0.23 at age 7.
          const int age = (i - (frame & 7) + 8) % 8;
          QColor dot(40, 110, 200);
          dot.setAlphaF(1.0 - age * 0.11);
          p.setPen(Qt::NoPen);
          p.setBrush(dot);
          p.save();
          p.translate(8, 8);
          p.rotate(i * 45.0);
          p.drawEllipse(QRectF(-1.4, -6.8, 2.8, 2.8));
          p.restore();
        }
        break;
      }
      case 2:
        Disc(p, QColor(50, 160, 70));
        Tick(p);
        break;
      case 3:
        Disc(p, QColor(235, 170, 30));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(8, 4), QPointF(8, 9));
        p.drawPoint(QPointF(8, 12));
        break;
      case 4:
        Disc(p, QColor(210, 50, 40));
        Cross(p, Qt::white, 2);
        break;
      default: break;
    }
  });
}

int SortArrowSide(int textHeight) {
  if (textHeight < 7) return 0;
  // Odd heights round up: 13 gives 14 - 6 = 8, 12 gives 6, and anything under 7 gives 0.
  const int even = textHeight % 2 == 0 ? textHeight : textHeight + 1;
  return even - 6;
}

QPixmap SortArrow(bool down, int side) {
  if (side < 1) return {};
  // Not cached, since the pixmap depends on both side and the current palette.
  QPixmap pixmap(side, side);
  const QPalette palette = QApplication::palette();
  pixmap.fill(palette.color(QPalette::Button));
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // The triangle's two slanted edges in the shadow colour, its flat edge highlighted.
  const double m = 0.5, w = side - 1.0;
  const QPointF apex(side / 2.0, down ? w : m);
  const QPointF left(m, down ? m : w), right(w, down ? m : w);
  p.setPen(QPen(palette.color(QPalette::Dark), 1));
  p.drawLine(left, apex);
  p.drawLine(apex, right);
  p.setPen(QPen(palette.color(QPalette::Light), 1));
  p.drawLine(left, right);
  return pixmap;
}

// Loaded from the compiled-in resource on every call, with no caching.
QIcon Application() { return QIcon(QStringLiteral(":/icons/quillbox.svg")); }

void SetUpApplicationIcon() {
  QGuiApplication::setDesktopFileName(QStringLiteral("quillbox"));
  QApplication::setWindowIcon(Application());
}

}  // namespace Icons
