// eml2mbox, eml2mboxes and mbox2eml: the dialog that says what to convert, then the
// conversion request on a converter thread. The request manager reports how it ended.

#include "archive/ConversionRequests.h"
#include "requests/RequestManager.h"
#include "settings/AppSettings.h"
#include "ui/Boxes.h"
#include "ui/Eml2MboxDialog.h"
#include "ui/Eml2MboxesDialog.h"
#include "ui/Main.h"
#include "ui/Mbox2EmlDialog.h"

// Does nothing without a request manager. The dialog lives only inside the block, and the request
// is built from its answers while it still exists.
void TFMain::Eml2MboxCommand() {
  if (!mRequests) return;
  std::unique_ptr<TRequest> request;
  {
    TFEml2MboxDlg dialog(mSettings.MiscSettings, this);
    TModalScope scope;
    if (dialog.exec() != QDialog::Accepted) return;
    request = ConversionRequests::MakeEml2Mbox(dialog.Files(), dialog.MboxFile(), dialog.Options());
  }
  // The request is handed over only after the dialog is gone and the modal count has dropped.
  mRequests->InvokeRequest(std::move(request));
}

// Same sequence as Eml2MboxCommand, converting a folder of eml files into a folder of mbox files.
void TFMain::Eml2MboxesCommand() {
  if (!mRequests) return;
  std::unique_ptr<TRequest> request;
  {
    TFEml2MboxesDlg dialog(mSettings.MiscSettings, this);
    TModalScope scope;
    if (dialog.exec() != QDialog::Accepted) return;
    request = ConversionRequests::MakeEmlsToMboxes(dialog.EmlFolder(), dialog.MboxFolder(), dialog.Options());
  }
  mRequests->InvokeRequest(std::move(request));
}

// Same sequence, building the request from the dialog's mbox files and destinations.
void TFMain::Mbox2EmlCommand() {
  if (!mRequests) return;
  std::unique_ptr<TRequest> request;
  {
    TFMbox2EmlDlg dialog(mSettings.MiscSettings, this);
    TModalScope scope;
    if (dialog.exec() != QDialog::Accepted) return;
    request = ConversionRequests::MakeMbox2Eml(dialog.MboxFiles(), dialog.Destinations());
  }
  mRequests->InvokeRequest(std::move(request));
}
