#pragma once

#include "requests/Request.h"

#include <QString>
#include <QStringList>

#include <memory>

/// @short The requests of the three local conversions, as the main window and the
/// headless verbs both submit them: a converter thread, invoked by the main window.
namespace ConversionRequests {

/// eml2mbox: `emlFiles` in order become messages of `mboxFile` (appended, or replacing
/// its content when `options.Overwrite` is set).
[[nodiscard]] std::unique_ptr<TRequest> MakeEml2Mbox(const QStringList& emlFiles, const QString& mboxFile,
                                                     const TConversionOptions& options);

/// eml2mboxes: every directory of the tree below `emlBase` becomes one mbox file in
/// `mboxDirectory`.
[[nodiscard]] std::unique_ptr<TRequest> MakeEmlsToMboxes(const QString& emlBase, const QString& mboxDirectory,
                                                         const TConversionOptions& options);

/// mbox2eml: each of `mboxFiles` is split into .eml files in the directory at the same
/// position of `destinations`; the options are the defaults.
[[nodiscard]] std::unique_ptr<TRequest> MakeMbox2Eml(const QStringList& mboxFiles, const QStringList& destinations);

}  // namespace ConversionRequests
