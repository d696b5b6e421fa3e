#include "mailboxes/SpaceMap.h"

#include "util/SizeFormat.h"
#include "util/TextEscape.h"

#include <algorithm>
#include <span>

namespace SpaceMap {

namespace {

constexpr double kMargin = 2.0;             // between a parent's edge and its children
constexpr double kCaptionMinWidth = 40.0;   // narrower tiles keep no caption row
constexpr double kFontSize = 11.0;          // of the SVG's labels, in pixels
constexpr double kCharWidth = 0.6 * kFontSize;  // a generous average, as the SVG has no font metrics

// One piece of a divided tile: a child, or the parent's own messages (Node -1).
struct TItem {
  double Weight = 0;
  int Node = -1;
};

// The worse aspect ratio of the longest and the shortest tile of a row of `rowArea`
// along a side of `side`, its largest and smallest tiles of `largest` and `smallest`.
double Worst(double largest, double smallest, double rowArea, double side) {
  const double side2 = side * side;
  const double area2 = rowArea * rowArea;
  return std::max(side2 * largest / area2, area2 / (side2 * smallest));
}

// The squarified layout (Bruls, Huizing, van Wijk): `items`, largest first and every
// weight above 0, fill `rect` in rows laid along its shorter side; a row takes more
// items while that does not worsen its worst aspect ratio. The last row and the last
// tile of each row take what is left, so the pieces tile `rect` exactly.
template <class TPlace>
void Squarify(std::span<const TItem> items, QRectF rect, TPlace&& place) {
  double remaining = 0;
  for (const TItem& item : items) remaining += item.Weight;
  std::size_t begin = 0;
  while (begin < items.size()) {
    const double side = std::min(rect.width(), rect.height());
    const double scale = rect.width() * rect.height() / remaining;  // area per weight
    std::size_t end = begin + 1;
    double rowWeight = items[begin].Weight;
    if (side > 0) {
      const double largest = items[begin].Weight * scale;
      double worst = Worst(largest, largest, largest, side);
      for (; end < items.size(); ++end) {
        const double area = items[end].Weight * scale;
        const double next = Worst(largest, area, (rowWeight * scale) + area, side);
        if (next > worst) break;
        worst = next;
        rowWeight += items[end].Weight;
      }
    } else {
      // Nothing to shape in a line: one row for the rest.
      for (; end < items.size(); ++end) rowWeight += items[end].Weight;
    }
    const bool lastRow = end == items.size();
    const double share = lastRow ? 1.0 : rowWeight / remaining;
    if (rect.width() >= rect.height()) {
      // A column at the left, its tiles stacked downwards.
      const double thickness = rect.width() * share;
      double y = rect.top();
      for (std::size_t i = begin; i < end; ++i) {
        const double height = i + 1 == end ? rect.bottom() - y : rect.height() * items[i].Weight / rowWeight;
        place(items[i], QRectF(rect.left(), y, thickness, height));
        y += height;
      }
      rect.setLeft(lastRow ? rect.right() : rect.left() + thickness);
    } else {
      // A row at the top, its tiles side by side.
      const double thickness = rect.height() * share;
      double x = rect.left();
      for (std::size_t i = begin; i < end; ++i) {
        const double width = i + 1 == end ? rect.right() - x : rect.width() * items[i].Weight / rowWeight;
        place(items[i], QRectF(x, rect.top(), width, thickness));
        x += width;
      }
      rect.setTop(lastRow ? rect.bottom() : rect.top() + thickness);
    }
    remaining -= rowWeight;
    begin = end;
  }
}

// The subtree of `root` is the range [root, end) of the pre-order array. Its child
// lists, built once: children of node root + k are children[first[k]] to
// children[first[k + 1] - 1], in tree order, only those with bytes.
struct TChildLists {
  std::vector<int> First;
  std::vector<int> Children;
};

TChildLists ChildLists(const std::vector<TNodeRecord>& nodes, int root, int end) {
  const auto below = [&](int i) {
    const int parent = nodes[static_cast<std::size_t>(i)].Parent;
    return parent >= root && parent < i && nodes[static_cast<std::size_t>(i)].TotalSize > 0 ? parent - root : -1;
  };
  TChildLists lists;
  lists.First.assign(static_cast<std::size_t>(end - root + 1), 0);
  for (int i = root + 1; i < end; ++i)
    if (const int parent = below(i); parent >= 0) ++lists.First[static_cast<std::size_t>(parent + 1)];
  for (std::size_t k = 1; k < lists.First.size(); ++k) lists.First[k] += lists.First[k - 1];
  lists.Children.resize(static_cast<std::size_t>(lists.First.back()));
  std::vector<int> next(lists.First.begin(), lists.First.end() - 1);
  for (int i = root + 1; i < end; ++i)
    if (const int parent = below(i); parent >= 0) lists.Children[static_cast<std::size_t>(next[static_cast<std::size_t>(parent)]++)] = i;
  return lists;
}

// XML character data or attribute text: control characters spelled out as the reports
// spell them, the markup characters as entities, and what XML cannot carry at all (lone
// surrogates, U+FFFE, U+FFFF) as the replacement character.
QByteArray XmlText(const QString& text) {
  const QString shown = TextEscape::ForDisplay(text);
  QString escaped;
  escaped.reserve(shown.size());
  for (qsizetype i = 0; i < shown.size(); ++i) {
    const QChar c = shown[i];
    switch (c.unicode()) {
      case u'&': escaped += QStringLiteral("&amp;"); continue;
      case u'<': escaped += QStringLiteral("&lt;"); continue;
      case u'>': escaped += QStringLiteral("&gt;"); continue;
      case u'"': escaped += QStringLiteral("&quot;"); continue;
      case u'\'': escaped += QStringLiteral("&apos;"); continue;
      case 0xFFFE:
      case 0xFFFF: escaped += QChar::ReplacementCharacter; continue;
      default: break;
    }
    if (c.isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate()) {
      escaped += c;
      escaped += shown[++i];
    } else if (c.isSurrogate()) {
      escaped += QChar::ReplacementCharacter;
    } else {
      escaped += c;
    }
  }
  return escaped.toUtf8();
}

QByteArray Number(double value) {
  QByteArray text = QByteArray::number(value, 'f', 2);
  // "12.50" -> "12.5", "12.00" -> "12": shorter files for maps of thousands of tiles.
  while (text.endsWith('0')) text.chop(1);
  if (text.endsWith('.')) text.chop(1);
  return text;
}

QByteArray Colour(const QColor& colour) { return colour.name(QColor::HexRgb).toLatin1(); }

}  // namespace

QRectF Inner(const QRectF& rect) {
  const double margin = std::min(kMargin, std::min(rect.width(), rect.height()) / 8);
  const bool caption = rect.width() >= kCaptionMinWidth && rect.height() >= 3 * kCaptionHeight;
  return rect.adjusted(margin, caption ? kCaptionHeight : margin, -margin, -margin);
}

std::vector<TTile> Layout(const std::vector<TNodeRecord>& nodes, int root, const QRectF& area, double minSide) {
  std::vector<TTile> tiles;
  const int count = static_cast<int>(nodes.size());
  if (root < 0 || root >= count || nodes[static_cast<std::size_t>(root)].TotalSize <= 0 || area.isEmpty())
    return tiles;
  int end = root + 1;
  while (end < count && nodes[static_cast<std::size_t>(end)].Level > nodes[static_cast<std::size_t>(root)].Level) ++end;
  const TChildLists lists = ChildLists(nodes, root, end);
  tiles.reserve(static_cast<std::size_t>(end - root) * 2);

  // Depth first with a stack of the tiles still to divide: every parent is placed
  // before its children.
  struct TPending {
    int Node;
    QRectF Rect;
    int Depth;
  };
  std::vector<TPending> pending{{root, area, 0}};
  std::vector<TItem> items;
  while (!pending.empty()) {
    const TPending tile = pending.back();
    pending.pop_back();
    tiles.push_back({tile.Node, tile.Rect, tile.Depth, false});

    const auto local = static_cast<std::size_t>(tile.Node - root);
    const int firstChild = lists.First[local];
    const int endChild = lists.First[local + 1];
    if (firstChild == endChild) continue;
    if (tile.Rect.width() < minSide || tile.Rect.height() < minSide) continue;
    const QRectF inner = Inner(tile.Rect);
    if (inner.isEmpty()) continue;

    items.clear();
    const TNodeRecord& node = nodes[static_cast<std::size_t>(tile.Node)];
    if (node.Size > 0) items.push_back({static_cast<double>(node.Size), -1});
    for (int k = firstChild; k < endChild; ++k) {
      const int child = lists.Children[static_cast<std::size_t>(k)];
      items.push_back({static_cast<double>(nodes[static_cast<std::size_t>(child)].TotalSize), child});
    }
    std::stable_sort(items.begin(), items.end(), [](const TItem& a, const TItem& b) { return a.Weight > b.Weight; });

    const std::size_t pushed = pending.size();
    Squarify(items, inner, [&](const TItem& item, const QRectF& rect) {
      if (item.Node < 0)
        tiles.push_back({tile.Node, rect, tile.Depth + 1, true});
      else
        pending.push_back({item.Node, rect, tile.Depth + 1});
    });
    // Largest child first, as the squarified order placed them.
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(pushed), pending.end());
  }
  return tiles;
}

const TTile* TileAt(const std::vector<TTile>& tiles, const QPointF& point) {
  const TTile* found = nullptr;
  for (const TTile& tile : tiles) {
    // Half-open, so a point on the edge between two siblings belongs to one of them.
    const QRectF& r = tile.Rect;
    if (point.x() < r.left() || point.x() >= r.right() || point.y() < r.top() || point.y() >= r.bottom()) continue;
    if (!found || tile.Depth >= found->Depth) found = &tile;
  }
  return found;
}

QString TileTitle(const TTile& tile, const std::vector<TNodeRecord>& nodes, int sizeFormat) {
  const TNodeRecord& node = nodes[static_cast<std::size_t>(tile.Node)];
  QString name = node.FullDisplayedName.isEmpty() ? node.Name : node.FullDisplayedName;
  if (tile.OwnMessages) name += QStringLiteral(" (own messages)");
  const qint64 bytes = tile.OwnMessages ? node.Size : node.TotalSize;
  return TextEscape::ForDisplay(name) + QStringLiteral(" \u2014 ") + SizeFormat::FormatSize(bytes, sizeFormat);
}

QString TileLabel(const TTile& tile, const std::vector<TNodeRecord>& nodes) {
  return TextEscape::ForDisplay(nodes[static_cast<std::size_t>(tile.Node)].Name);
}

QColor LabelColor(const QColor& fill) { return fill.lightness() < 120 ? QColor(Qt::white) : QColor(Qt::black); }

QByteArray ToSvg(const std::vector<TTile>& tiles, const std::vector<TNodeRecord>& nodes, const QSizeF& size,
                 const std::function<QColor(int node)>& fill) {
  const QByteArray width = Number(size.width());
  const QByteArray height = Number(size.height());
  QByteArray svg;
  svg.reserve(static_cast<qsizetype>(tiles.size()) * 160 + 256);
  svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + width + "\" height=\"" + height +
         "\" viewBox=\"0 0 " + width + ' ' + height + "\" font-family=\"sans-serif\" font-size=\"" +
         Number(kFontSize) + "\">\n";
  for (const TTile& tile : tiles) {
    const QColor colour = fill(tile.Node);
    const QRectF& r = tile.Rect;
    svg += "<rect x=\"" + Number(r.x()) + "\" y=\"" + Number(r.y()) + "\" width=\"" + Number(r.width()) +
           "\" height=\"" + Number(r.height()) + "\" fill=\"" + Colour(colour) + '"';
    if (colour.alpha() < 255) svg += " fill-opacity=\"" + Number(colour.alphaF()) + '"';
    svg += " stroke=\"" + Colour(colour.darker(160)) + "\" stroke-width=\"0.5\"><title>" +
           XmlText(TileTitle(tile, nodes)) + "</title></rect>\n";
    const QString label = TileLabel(tile, nodes);
    if (r.height() >= kCaptionHeight && double(label.size()) * kCharWidth <= r.width() - 6)
      svg += "<text x=\"" + Number(r.x() + 3) + "\" y=\"" + Number(r.y() + kFontSize) + "\" fill=\"" +
             Colour(LabelColor(colour)) + "\">" + XmlText(label) + "</text>\n";
  }
  svg += "</svg>\n";
  return svg;
}

}  // namespace SpaceMap
