#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QByteArrayView>

#include <vector>

/// @short One requested part of the part collector: its number and whether it is in.
struct FetchBodyPartStat {
  QByteArray PartID;
  bool Collected = false;
  bool operator==(const FetchBodyPartStat&) const = default;
};
using TListOfFetchBodyPartStats = std::vector<FetchBodyPartStat>;

/// @short Collects the parts of a message that a rebuilt message keeps, one fetched
/// part at a time, without the MIME framing a fetched multipart carries inside.
///
/// Pure: fed with the bytes of UID FETCH BODY[n] replies, it keeps each part's lines
/// (without line ends). Lives for one rebuild.
class TBodyPartsFetch {
 public:
  /// The parts to collect, in this order; none collected yet.
  explicit TBodyPartsFetch(const QByteArrayList& partIDs);

  /// Keeps the lines of the fetched part `partID` and marks it collected. A line
  /// "--" + a known boundary (ending in "--" or not) starts an inner part: what was
  /// kept so far goes, and the inner part's header lines up to the empty line after
  /// them are skipped (the empty line is kept). A boundary="..." among those header
  /// lines adds a boundary to `boundaries`. A closing "--boundary--" line ends the
  /// content; what follows it (the epilogue) is not kept. A part number that was not
  /// asked for logs "Unknown body part ID" (ERROR); one already collected logs
  /// "Body part already added" (WARN); both change nothing. Returns whether the part
  /// was stored.
  bool StorePart(QByteArrayView fetched, QByteArrayList& boundaries, QByteArrayView partID);

  /// The number of the first part not yet collected, or "DONE" when all are.
  [[nodiscard]] QByteArray NextPart() const;

  [[nodiscard]] int PartCount() const { return static_cast<int>(mStats.size()); }
  [[nodiscard]] const QByteArray& PartIDAt(int position) const { return mStats.at(static_cast<size_t>(position)).PartID; }
  /// The kept lines of the part at `position`; empty until it is collected.
  [[nodiscard]] const QByteArrayList& PartLinesAt(int position) const {
    return mPartLines.at(static_cast<size_t>(position));
  }
  [[nodiscard]] const TListOfFetchBodyPartStats& Stats() const { return mStats; }

 private:
  TListOfFetchBodyPartStats mStats;
  std::vector<QByteArrayList> mPartLines;
};
