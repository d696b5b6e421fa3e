// The space map of an account of 5,000 mailboxes in three levels with random sizes,
// drawn at 1600 x 1000: the layout alone, a paint of the laid-out map, and a whole
// redraw after the tree changed (the view takes the nodes, lays them out and paints),
// against painting as many plain precomputed rectangles into the same image in the
// same run. The goal: a whole redraw well under 100 ms.
//
// Runs on Qt's offscreen platform unless QT_QPA_PLATFORM names another.

#include "MicroBench.h"

#include "mailboxes/Nodes.h"
#include "mailboxes/SpaceMap.h"
#include "settings/AppSettings.h"
#include "ui/Models.h"
#include "ui/SpaceMapView.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cstdio>
#include <memory>
#include <random>

namespace {

constexpr int kTop = 50;      // top-level mailboxes
constexpr int kMiddle = 9;    // below each of them
constexpr int kLeaves = 10;   // below each of those: 50 + 450 + 4,500 = 5,000 mailboxes
constexpr int kMailboxes = kTop * (1 + kMiddle * (1 + kLeaves));
const QSize kImageSize(1600, 1000);

// Sizes with a long tail, as real mailboxes have them; one in ten holds nothing of its own.
std::vector<TNodeRecord> MakeAccount() {
  std::vector<TMailboxEntry> entries;
  for (int top = 0; top < kTop; ++top) {
    const QString a = QStringLiteral("Customer %1").arg(top);
    entries.push_back({a, a.toUtf8(), false, false});
    for (int middle = 0; middle < kMiddle; ++middle) {
      const QString b = a + QStringLiteral("/Project %1").arg(middle);
      entries.push_back({b, b.toUtf8(), false, false});
      for (int leaf = 0; leaf < kLeaves; ++leaf) {
        const QString c = b + QStringLiteral("/Year %1").arg(2010 + leaf);
        entries.push_back({c, c.toUtf8(), false, false});
      }
    }
  }
  std::vector<TNodeRecord> nodes = BuildNodes(QStringLiteral("Bench"), entries, QLatin1Char('/'), QLocale::c());
  std::mt19937 random(20240601);
  std::lognormal_distribution<double> sizes(13.0, 2.0);
  for (std::size_t i = 1; i < nodes.size(); ++i) nodes[i].Size = random() % 10 == 0 ? 0 : qint64(sizes(random));
  CalculateTotals(nodes, true, 3);
  AssignImages(nodes, TThresholds());
  return nodes;
}

// What the benchmarks share, built before anything is timed.
struct TShared {
  std::vector<TNodeRecord> Nodes = MakeAccount();
  TMailboxTreeModel Model;
  std::unique_ptr<TSpaceMapView> View;
  QImage Image{kImageSize, QImage::Format_ARGB32_Premultiplied};
  std::vector<QRectF> Rects;  // the reference's rectangles: as many as the map has tiles
  std::vector<QColor> Fills;
};
TShared* gShared = nullptr;

void BM_Layout(benchmark::State& state) {
  std::size_t tiles = 0;
  for (auto _ : state) {
    const std::vector<SpaceMap::TTile> laidOut = SpaceMap::Layout(gShared->Nodes, 0, QRectF(QPointF(0, 0), QSizeF(kImageSize)));
    tiles = laidOut.size();
    benchmark::DoNotOptimize(laidOut.data());
  }
  state.counters["tiles"] = double(tiles);
}
BENCHMARK(BM_Layout)->Unit(benchmark::kMillisecond);

// A paint of the map as laid out: what an expose or a hover costs.
void BM_Paint(benchmark::State& state) {
  TSpaceMapView& view = *gShared->View;
  (void)view.Tiles();
  for (auto _ : state) {
    view.render(&gShared->Image);
    benchmark::DoNotOptimize(gShared->Image.constBits());
  }
}
BENCHMARK(BM_Paint)->Unit(benchmark::kMillisecond);

// A whole redraw after the tree changed: the view copies the nodes, lays them out,
// works out labels and colours, and paints.
void BM_Redraw(benchmark::State& state) {
  TSpaceMapView& view = *gShared->View;
  TMailboxTreeModel& model = gShared->Model;
  for (auto _ : state) {
    Q_EMIT model.dataChanged(model.index(0, 0), model.index(0, 0));
    view.render(&gShared->Image);
    benchmark::DoNotOptimize(gShared->Image.constBits());
  }
}
BENCHMARK(BM_Redraw)->Unit(benchmark::kMillisecond);

// The reference: filling as many precomputed rectangles, each with its colour, into the
// same image.
void BM_Reference_PlainRects(benchmark::State& state) {
  for (auto _ : state) {
    QPainter painter(&gShared->Image);
    for (std::size_t i = 0; i < gShared->Rects.size(); ++i) painter.fillRect(gShared->Rects[i], gShared->Fills[i]);
    painter.end();
    benchmark::DoNotOptimize(gShared->Image.constBits());
  }
}
BENCHMARK(BM_Reference_PlainRects)->Unit(benchmark::kMillisecond);

// Prints the usual table, then each CPU time in milliseconds and as a multiple of the
// reference's, and whether a whole redraw met its goal.
class TRatioReporter : public TTimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double reference = TimeOf("BM_Reference_PlainRects");
    if (reference <= 0) return;
    std::printf("\nCPU time relative to filling %zu plain rectangles at %dx%d (BM_Reference_PlainRects = 1.0):\n",
                gShared->Rects.size(), kImageSize.width(), kImageSize.height());
    for (const TEntry& entry : Times())
      std::printf("  %-40s %9.3f ms %7.2fx\n", entry.Name.c_str(), entry.Time, entry.Time / reference);
    const double redraw = TimeOf("BM_Redraw");
    if (redraw > 0)
      std::printf("\nWhole redraw of %d mailboxes: %.1f ms (goal under 100 ms: %s)\n", kMailboxes, redraw,
                  redraw < 100 ? "met" : "MISSED");
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  TShared shared;
  gShared = &shared;
  TRatioReporter reporter;
  const int status = RunBenchmarks(argc, argv, reporter, [] {
    TShared& s = *gShared;
    s.Model.Rebuild(s.Nodes);
    s.View = std::make_unique<TSpaceMapView>(s.Model);
    s.View->resize(kImageSize);
    for (const SpaceMap::TTile& tile : s.View->Tiles()) {
      s.Rects.push_back(tile.Rect);
      s.Fills.push_back(SpaceMap::TileColor(s.Nodes[static_cast<std::size_t>(tile.Node)]));
    }
    return s.Model.NodeCount() == kMailboxes + 1 && !s.Rects.empty();
  });
  shared.View.reset();
  gShared = nullptr;
  return status;
}
