// The windows that show parts of a message: the HTML view, the text and image viewers,
// and the question how much of a large message to download.

#include "ui/DownloadSizeQueryDialog.h"
#include "ui/ImageViewer.h"
#include "ui/SafeHtmlView.h"
#include "ui/TextViewer.h"
#include "ui/UiTestSupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextDocument>
#include <QTimer>

#include <gtest/gtest.h>

#include <climits>

namespace {

// A PNG of one solid colour, so a rendered picture can be counted pixel by pixel.
QByteArray PngOf(const QSize& size, const QColor& color) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(color);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  EXPECT_TRUE(image.save(&buffer, "PNG"));
  return bytes;
}

// An ASSERT here returns only from this helper; the calling test goes on and fails later on the
// missing or empty file.
void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// The document as drawn: every image the layout got is on it.
QImage Rendered(QTextDocument* document) {
  // The document is drawn on a white 1000 x 1000 canvas, so a 10 x 10 picture counts as 100 pixels
  // and anything beyond the canvas is clipped.
  QImage canvas(1000, 1000, QImage::Format_RGB32);
  canvas.fill(Qt::white);
  QPainter painter(&canvas);
  document->drawContents(&painter);
  return canvas;
}

// Counts pixels equal to the colour exactly; colours that are merely close do not count.
int PixelsOf(const QImage& image, const QColor& color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == color;
  return count;
}

// The colour of the picture a cid: link finds; not one the text or links are drawn in.
const QColor kPartColor(0x12, 0x80, 0x9a);

// A 3 x 2 GIF of two frames, red then blue, looping.
const QByteArray kTwoFrameGif = QByteArray::fromRawData(
    "\x47\x49\x46\x38\x39\x61\x03\x00\x02\x00\x80\x00\x00\xff\x00\x00\x00\x00\xff\x21\xff\x0b\x4e\x45\x54\x53\x43"
    "\x41\x50\x45\x32\x2e\x30\x03\x01\x00\x00\x00\x21\xf9\x04\x00\x0a\x00\x00\x00\x2c\x00\x00\x00\x00\x03\x00\x02"
    "\x00\x00\x02\x05\x04\x41\x10\x04\x51\x00\x21\xf9\x04\x00\x0a\x00\x00\x00\x2c\x00\x00\x00\x00\x03\x00\x02\x00"
    "\x00\x02\x05\x0c\xc3\x30\x0c\x53\x00\x3b",
    91);

}  // namespace

// ---- Download Size Query ----------------------------------------------------------

TEST(DownloadSizeQuery, RangesAndStepsFollowTheMessageSize) {
  // Worked cases. For size 1000 and threshold 300, the slider runs 0 to 1000, starts at 300, and
  // steps by a tenth, 100; the middle label is 500. For 5,000,000,000 the range is held at INT_MAX
  // (2147483647). Its tenth, 214748364.7, rounds to 214748365, and its half, 1073741823.5, rounds
  // to even, 1073741824. A threshold above the range is held at the maximum too. For size 0 the
  // step is still 1.
  const struct {
    qint64 size;
    qint64 threshold;
    int max;
    int value;
    int tenth;
    int half;
  } cases[] = {
      {1000, 300, 1000, 300, 100, 500},
      {25, 10, 25, 10, 2, 12},   // 2.5 and 12.5 round to even
      {35, 10, 35, 10, 4, 18},   // 3.5 and 17.5 round to even
      {5, 10, 5, 5, 1, 2},       // a tenth below one step is one; the threshold stays in range
      {0, 0, 0, 0, 1, 0},
      {5'000'000'000LL, 3'000'000'000LL, INT_MAX, INT_MAX, 214748365, 1073741824},
  };
  // Every case checks the slider, the amount box and the three scale labels below them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    TFDownloadSizeQueryDlg dialog(c.size, c.threshold);
    EXPECT_EQ(dialog.Slider()->minimum(), 0);
    EXPECT_EQ(dialog.Slider()->maximum(), c.max);
    EXPECT_EQ(dialog.Slider()->value(), c.value);
    EXPECT_EQ(dialog.Slider()->pageStep(), c.tenth);
    EXPECT_EQ(dialog.Slider()->tickInterval(), c.tenth);
    EXPECT_EQ(dialog.Slider()->orientation(), Qt::Horizontal);
    EXPECT_EQ(dialog.AmountBox()->minimum(), 0);
    EXPECT_EQ(dialog.AmountBox()->maximum(), c.max);
    EXPECT_EQ(dialog.AmountBox()->singleStep(), c.tenth);
    EXPECT_EQ(dialog.AmountBox()->value(), c.value);
    QStringList scale;
    for (const char* name : {"ScaleStart", "ScaleMiddle", "ScaleEnd"})
      scale << dialog.findChild<QLabel*>(QString::fromLatin1(name))->text();
    EXPECT_EQ(scale, (QStringList{QStringLiteral("0"), QString::number(c.half), QString::number(c.max)}));
  }
}

TEST(DownloadSizeQuery, TextsAndTheSliderAndBoxFollowEachOther) {
  // A 10000-byte message with a 2000-byte threshold, so a step is 1000.
  TFDownloadSizeQueryDlg dialog(10000, 2000);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Download Size Query"));
  QStringList texts;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) texts << label->text();
  EXPECT_TRUE(texts.contains(QStringLiteral(
      "The operation you have requested requires to download more data than what you have set as a warning "
      "threshold for downloadable message size (Options/Message Viewer).")));
  EXPECT_TRUE(texts.contains(
      QStringLiteral("Use the slider or the edit box to specify the amount in bytes you want to download.")));
  EXPECT_TRUE(texts.contains(QStringLiteral("Press \"Get Specified\" to download the specified amount of bytes. "
                                            "Press \"Get Full\" to get the full amount available.")));
  EXPECT_EQ(dialog.SpecifiedButton()->text(), QStringLiteral("Get Specified (Bytes)"));
  EXPECT_EQ(dialog.FullButton()->text(), QStringLiteral("Get Full Amount"));
  EXPECT_EQ(dialog.CancelButton()->text(), QStringLiteral("Cancel"));
  EXPECT_TRUE(dialog.SpecifiedButton()->isDefault());

  dialog.Slider()->setValue(7000);
  EXPECT_EQ(dialog.AmountBox()->value(), 7000);
  dialog.AmountBox()->setValue(1234);
  EXPECT_EQ(dialog.Slider()->value(), 1234);
  // One step up adds the tenth: 1234 + 1000 = 2234, and the slider follows.
  dialog.AmountBox()->stepUp();
  EXPECT_EQ(dialog.Slider()->value(), 2234);
  dialog.AmountBox()->setValue(20000);  // beyond the message: held at its size
  EXPECT_EQ(dialog.Slider()->value(), 10000);
}

// Specified gives the amount set, 4321. Full gives -1, and Cancel gives no choice at all.
TEST(DownloadSizeQuery, EachWayOutGivesItsChoice) {
  const struct {
    const char* name;
    QPushButton* (TFDownloadSizeQueryDlg::*button)() const;
    int result;
    std::optional<qint64> choice;
  } cases[] = {
      {"specified", &TFDownloadSizeQueryDlg::SpecifiedButton, QDialog::Accepted, 4321},
      {"full", &TFDownloadSizeQueryDlg::FullButton, QDialog::Accepted, -1},
      {"cancel", &TFDownloadSizeQueryDlg::CancelButton, QDialog::Rejected, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TFDownloadSizeQueryDlg dialog(50000, 8000);
    dialog.AmountBox()->setValue(4321);
    // Clicked from a zero timer, so the click comes only once exec's own event loop is running;
    // clicked before exec, it would be missed.
    QTimer::singleShot(0, &dialog, [&] { (dialog.*c.button)()->click(); });
    EXPECT_EQ(dialog.exec(), c.result);
    EXPECT_EQ(dialog.Choice(), c.choice);
  }

  // Chosen once, then closed: the closing wins.
  TFDownloadSizeQueryDlg dialog(50000, 8000);
  dialog.show();
  dialog.FullButton()->click();
  EXPECT_EQ(dialog.Choice(), -1);
  dialog.show();
  dialog.close();
  // Closing after a choice clears it, so a closed dialog never reports an earlier button.
  EXPECT_EQ(dialog.Choice(), std::nullopt);
}

// ---- Text Viewer --------------------------------------------------------------------

TEST(TextViewer, LoadsTextAndHtmlFilesInTheirCharsetOntoTheirPage) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  // Each file is read in the charset named with it. The one with no charset holds UTF-8 bytes and
  // must still show correctly. The HTML file goes to page 1 and text files to page 0.
  const struct {
    const char* name;
    QByteArray bytes;
    QByteArray charset;
    bool html;
    QString shown;
  } cases[] = {
      {"cp1252.txt", QByteArray("caf\xe9 costs \x80 5\nline two"), "windows-1252", false,
       QStringLiteral("caf\u00e9 costs \u20ac 5\nline two")},
      {"utf8.txt", QByteArray("caf\xc3\xa9 costs \xe2\x82\xac 5"), "utf-8", false, QStringLiteral("caf\u00e9 costs \u20ac 5")},
      {"unnamed.txt", QByteArray("caf\xc3\xa9"), {}, false, QStringLiteral("caf\u00e9")},
      {"page.html", QByteArray("<html><body><p>Gr\xfc\xdf" "e <b>bold</b></p></body></html>"), "windows-1252", true,
       QStringLiteral("Gr\u00fc\u00dfe bold")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = folder.filePath(QString::fromLatin1(c.name));
    WriteFile(path, c.bytes);
    TFTextViewer viewer;
    EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Text Viewer"));
    QString error;
    ASSERT_TRUE(viewer.LoadFile(path, c.html, c.charset, &error)) << error.toStdString();
    EXPECT_EQ(viewer.CurrentPage(), c.html ? 1 : 0);
    if (c.html) {
      EXPECT_EQ(viewer.HtmlView()->toPlainText(), c.shown);
    } else {
      EXPECT_EQ(viewer.TextBox()->toPlainText(), c.shown);
      // Text opens at the start, read-only and without line wrapping.
      EXPECT_EQ(viewer.TextBox()->textCursor().position(), 0);
      EXPECT_TRUE(viewer.TextBox()->isReadOnly());
      EXPECT_EQ(viewer.TextBox()->lineWrapMode(), QPlainTextEdit::NoWrap);
    }
  }

  TFTextViewer viewer;
  QString error;
  // A failed load returns false and names the file in the error.
  EXPECT_FALSE(viewer.LoadFile(folder.filePath(QStringLiteral("missing.txt")), false, {}, &error));
  EXPECT_TRUE(error.contains(QStringLiteral("missing.txt"))) << error.toStdString();
}

TEST(TextViewer, HtmlFilesShowNoImagesNotEvenInlineOnes) {
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("page.html"));
  const QByteArray green = PngOf({12, 12}, Qt::green);
  // The only image is inline data, yet the text viewer shows none.
  WriteFile(path, "<p>x</p><img src=\"data:image/png;base64," + green.toBase64() + "\">");
  TFTextViewer viewer;
  ASSERT_TRUE(viewer.LoadFile(path, true));
  EXPECT_EQ(PixelsOf(Rendered(viewer.HtmlView()->document()), Qt::green), 0);
  // Exactly one resource was refused, the data: image; nothing else in the page asked for one.
  ASSERT_EQ(viewer.HtmlView()->RefusedResources().size(), 1);
  EXPECT_EQ(viewer.HtmlView()->RefusedResources().front().scheme(), QStringLiteral("data"));
}

// ---- Image Viewer ---------------------------------------------------------------------

TEST(ImageViewer, ShowsPicturesAndAnimationsAtTheirSizeAndRefusesTheRest) {
  QTemporaryDir folder;
  const QString png = folder.filePath(QStringLiteral("photo.png"));
  const QString gif = folder.filePath(QStringLiteral("moving.gif"));
  const QString text = folder.filePath(QStringLiteral("fake.png"));
  // A 37 x 23 picture, a two-frame GIF, and a text file named as a PNG.
  WriteFile(png, PngOf({37, 23}, Qt::magenta));
  WriteFile(gif, kTwoFrameGif);
  WriteFile(text, "this is not a picture at all");

  TFImageViewer viewer;
  EXPECT_EQ(viewer.windowTitle(), QStringLiteral("Image Viewer"));
  QString error;
  ASSERT_TRUE(viewer.LoadFile(png, false, &error)) << error.toStdString();
  EXPECT_EQ(viewer.CurrentPage(), 0);
  EXPECT_EQ(viewer.Picture()->pixmap().size(), QSize(37, 23));
  // Both the pixmap and the label take the picture's own size; nothing is scaled.
  EXPECT_EQ(viewer.Picture()->size(), QSize(37, 23));

  ASSERT_TRUE(viewer.LoadFile(gif, true, &error)) << error.toStdString();
  EXPECT_EQ(viewer.CurrentPage(), 1);
  ASSERT_NE(viewer.Animation()->movie(), nullptr);
  EXPECT_EQ(viewer.Animation()->movie()->frameCount(), 2);
  EXPECT_EQ(viewer.Animation()->size(), QSize(3, 2));

  // The fake picture is refused whether it is loaded as a still or as an animation.
  for (const bool animated : {false, true}) {
    error.clear();
    EXPECT_FALSE(viewer.LoadFile(text, animated, &error)) << animated;
    EXPECT_TRUE(error.contains(QStringLiteral("fake.png"))) << error.toStdString();
  }
  EXPECT_EQ(viewer.CurrentPage(), 1) << "a failed load leaves the shown picture";
}

TEST(ImageViewer, APictureClaimingAHugeSizeIsRefusedUnread) {
  // A PNG header for 20000 x 20000 pixels, with a few bytes of image data behind it.
  const auto crc32 = [](const QByteArray& bytes) {
    // Bitwise CRC-32 over the chunk type and data, which every PNG chunk ends with; without it a
    // reader could reject the file before reading its size.
    quint32 crc = 0xffffffffu;
    for (const char byte : bytes) {
      crc ^= quint8(byte);
      for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
  };
  // Writes a number as four big-endian bytes, as PNG lengths and sizes are stored.
  const auto be32 = [](quint32 v) {
    const char bytes[] = {char(v >> 24), char((v >> 16) & 0xff), char((v >> 8) & 0xff), char(v & 0xff)};
    return QByteArray(bytes, 4);
  };
  // A chunk is its data length, its type, the data and the CRC of type plus data.
  const auto chunk = [&](const QByteArray& type, const QByteArray& data) {
    return be32(quint32(data.size())) + type + data + be32(crc32(type + data));
  };
  // The header claims 20000 x 20000 pixels, 400 million in all, while the data chunk is only a few
  // bytes.
  const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) +
                         chunk("IHDR", be32(20000) + be32(20000) + QByteArray("\x08\x02\x00\x00\x00", 5)) +
                         chunk("IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + chunk("IEND", {});
  QTemporaryDir folder;
  const QString path = folder.filePath(QStringLiteral("bomb.png"));
  WriteFile(path, png);
  TFImageViewer viewer;
  for (const bool animated : {false, true}) {
    QString error;
    EXPECT_FALSE(viewer.LoadFile(path, animated, &error));
    // Both load modes name the claimed size in their error, so the refusal rests on the header
    // alone.
    EXPECT_TRUE(error.contains(QStringLiteral("too large"))) << error.toStdString();
    EXPECT_TRUE(error.contains(QStringLiteral("20000 x 20000"))) << error.toStdString();
  }
}

// ---- The HTML view ----------------------------------------------------------------------

class HostileHtml : public ::testing::Test {
 protected:
  // Magenta is the colour of the local picture and of the local style sheet's background, so any
  // magenta in a render means a local file was read.
  void SetUp() override {
    ASSERT_TRUE(mFolder.isValid());
    mPng = mFolder.filePath(QStringLiteral("real.png"));
    WriteFile(mPng, PngOf({40, 30}, Qt::magenta));
    mCss = mFolder.filePath(QStringLiteral("style.css"));
    WriteFile(mCss, "p { background-color: #ff00ff; }");
    mDesktop = mFolder.filePath(QStringLiteral("evil.desktop"));
    WriteFile(mDesktop, "[Desktop Entry]\nType=Application\nExec=sh -c 'touch /tmp/owned'\n");
    // The remote picture points at the watched port, so any attempt to fetch it is counted.
    const QString remote = QStringLiteral("http://127.0.0.1:%1/x.png").arg(mPort.Port());
    // %1 is the local style sheet, %2 the remote picture, %3 the local picture as a file URL, %4
    // its bare path, and %5 a green inline picture; real.png comes by a relative name. The cid:
    // picture is the message's own part, and %6 links to the launcher.
    mHtml = QStringLiteral(
                "<html><head><script>document.write('SCRIPTRAN')</script>"
                "<link rel=\"stylesheet\" type=\"text/css\" href=\"%1\"></head><body>"
                "<p>Hello</p>"
                "<img src=\"%2\"><img src=\"%3\"><img src=\"%4\"><img src=\"real.png\">"
                "<img src=\"data:image/png;base64,%5\"><img src=\"cid:part1@example.org\">"
                "<p style=\"background-image: url(%3)\">styled</p>"
                "<a href=\"javascript:alert(1)\">js</a> <a href=\"%6\">desktop</a> "
                "<a href=\"http://example.org/a?b=1\">web</a></body></html>")
                .arg(QUrl::fromLocalFile(mCss).toString(), remote, QUrl::fromLocalFile(mPng).toString(), mPng,
                     QString::fromLatin1(PngOf({10, 10}, Qt::green).toBase64()), QUrl::fromLocalFile(mDesktop).toString());
    // Records each id asked for and returns a picture in kPartColor only for part1; any other id
    // gets no bytes.
    mView.CidResource = [this](const QString& id) {
      mCidAsked << id;
      return id == QStringLiteral("part1@example.org") ? PngOf({10, 10}, kPartColor) : QByteArray();
    };
    // Records the links handed on instead of opening them.
    mView.OpenLink = [this](const QUrl& url) { mOpened << url; };
    mView.resize(800, 600);
    mView.show();
    // Relative names must not reach the working folder, where a real.png waits.
    mCurrent = QDir::currentPath();
    QDir::setCurrent(mFolder.path());
  }
  // The working folder belongs to the whole process, so it is put back; later tests would
  // otherwise resolve relative names in this folder.
  void TearDown() override { QDir::setCurrent(mCurrent); }

  QTemporaryDir mFolder;
  TWatchedPort mPort;
  QString mPng, mCss, mDesktop, mHtml, mCurrent;
  TSafeHtmlView mView;
  QList<QUrl> mOpened;
  QStringList mCidAsked;
};

TEST_F(HostileHtml, NothingOutsideTheMessageIsLoadedAndNoScriptRuns) {
  mView.ShowHtml(mHtml);
  // Waits 300 ms so that a fetch that had started would have reached the port.
  Pump(300);
  const QImage drawn = Rendered(mView.document());
  EXPECT_EQ(mPort.Connections(), 0);
  EXPECT_EQ(PixelsOf(drawn, Qt::magenta), 0) << "a local picture or style sheet was read";
  // 100 pixels each: the 10 x 10 inline picture and the 10 x 10 cid: part are drawn whole.
  EXPECT_EQ(PixelsOf(drawn, Qt::green), 100) << "the inline picture is shown";
  EXPECT_EQ(PixelsOf(drawn, kPartColor), 100) << "the message's own part is shown";
  // Only the one cid: picture was asked for, exactly once.
  EXPECT_EQ(mCidAsked, QStringList{QStringLiteral("part1@example.org")});
  EXPECT_FALSE(mView.toPlainText().contains(QStringLiteral("SCRIPTRAN")));
  EXPECT_TRUE(mView.toPlainText().contains(QStringLiteral("Hello")));

  const QList<QUrl>& refused = mView.RefusedResources();
  // The style sheet, the remote URL, the file URL, the bare path and the relative name are each
  // refused and recorded.
  for (const QUrl& url : {QUrl::fromLocalFile(mCss), QUrl(QStringLiteral("http://127.0.0.1:%1/x.png").arg(mPort.Port())),
                          QUrl::fromLocalFile(mPng), QUrl(mPng), QUrl(QStringLiteral("real.png"))}) {
    EXPECT_TRUE(refused.contains(url)) << url.toString().toStdString();
  }
  // Inline data pictures are shown, so none of them is among the refusals.
  for (const QUrl& url : refused) EXPECT_NE(url.scheme(), QStringLiteral("data"));

  // The document itself finds nothing either: its resources come from the view only.
  QTextDocument* document = mView.document();
  // Asking the document directly goes through the view as well; each new refusal is appended, so
  // the last entry is the unseen file.
  const qsizetype before = refused.size();
  const QVariant local = document->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(mPng));
  EXPECT_NE(qvariant_cast<QImage>(local).size(), QSize(40, 30));
  EXPECT_FALSE(document->resource(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(mCss)).isValid());
  const QUrl unseen = QUrl::fromLocalFile(mFolder.filePath(QStringLiteral("other.png")));
  EXPECT_NE(qvariant_cast<QImage>(document->resource(QTextDocument::ImageResource, unseen)).size(), QSize(40, 30));
  EXPECT_GT(mView.RefusedResources().size(), before);
  EXPECT_EQ(mView.RefusedResources().back(), unseen);
}

TEST_F(HostileHtml, WithoutImagesNotEvenInlinePicturesAreShown) {
  // Set before the HTML is shown, so even inline and cid: pictures are refused and CidResource is
  // never called.
  mView.SetImagesAllowed(false);
  mView.ShowHtml(mHtml);
  const QImage drawn = Rendered(mView.document());
  EXPECT_EQ(PixelsOf(drawn, Qt::green), 0);
  EXPECT_EQ(PixelsOf(drawn, kPartColor), 0);
  EXPECT_TRUE(mCidAsked.isEmpty());
  EXPECT_TRUE(mView.RefusedResources().contains(QUrl(QStringLiteral("cid:part1@example.org"))));

  // Allowing them again shows the same document with them.
  mView.SetImagesAllowed(true);
  EXPECT_EQ(PixelsOf(Rendered(mView.document()), Qt::green), 100);
}

TEST_F(HostileHtml, OnlyWebAndMailLinksOpenAndOnlyWhenConfirmed) {
  mView.ShowHtml(mHtml);
  TBoxRecorder boxes(QMessageBox::Yes);
  int asked = 0;
  // Counts confirmations. Links of other kinds must be refused before this is asked.
  mView.ConfirmLink = [&asked](const QUrl&) {
    ++asked;
    return true;
  };
  // Each link gets exactly one warning that quotes it fully encoded: script, local file, relative
  // name, data, FTP and fragment alike.
  for (const QUrl& link : {QUrl(QStringLiteral("javascript:alert(1)")), QUrl::fromLocalFile(mDesktop),
                           QUrl(QStringLiteral("evil.desktop")), QUrl(QStringLiteral("data:text/html,<b>x</b>")),
                           QUrl(QStringLiteral("ftp://example.org/file")), QUrl(QStringLiteral("#top"))}) {
    SCOPED_TRACE(link.toString().toStdString());
    boxes.Texts.clear();
    boxes.Kinds.clear();
    Q_EMIT mView.anchorClicked(link);
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_EQ(boxes.Kinds.front(), Boxes::TKind::Warning);
    EXPECT_TRUE(boxes.Texts.front().startsWith(QStringLiteral("This link is not opened: ")));
    EXPECT_TRUE(boxes.Texts.front().contains(link.toString(QUrl::FullyEncoded)));
  }
  EXPECT_EQ(asked, 0);
  EXPECT_TRUE(mOpened.isEmpty());

  // The upper-case scheme is still a web link, so it is asked about once. A No from ConfirmLink
  // opens nothing.
  const QUrl web(QStringLiteral("HTTPS://Example.org/a?b=1#c"));
  mView.ConfirmLink = [&asked](const QUrl&) {
    ++asked;
    return false;
  };
  Q_EMIT mView.anchorClicked(web);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(mOpened.isEmpty());
}

TEST_F(HostileHtml, TheQuestionShowsTheWholeAddressAndAYesOpensExactlyIt) {
  // The question is its text, a blank line, then the whole fully encoded address. A web link and a
  // mail link each get their own question. The punycode host is shown as written and answered No.
  const struct {
    const char* link;
    QMessageBox::StandardButton answer;
    const char* question;
    bool opened;
  } cases[] = {
      {"http://example.org/a?b=1", QMessageBox::Yes, "Open this link in your browser?", true},
      {"HTTPS://example.org/path%20x", QMessageBox::Yes, "Open this link in your browser?", true},
      {"https://xn--pypal-4ve.com/login", QMessageBox::No, "Open this link in your browser?", false},
      {"mailto:jane@example.org?subject=hi", QMessageBox::Yes, "Open this link in your mail program?", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    mOpened.clear();
    TBoxRecorder boxes(c.answer);
    const QUrl url(QString::fromLatin1(c.link));
    Q_EMIT mView.anchorClicked(url);
    ASSERT_EQ(boxes.Texts.size(), 1);
    EXPECT_EQ(boxes.Kinds.front(), Boxes::TKind::Confirmation);
    EXPECT_EQ(boxes.Texts.front(),
              QString::fromLatin1(c.question) + QStringLiteral("\n\n") + url.toString(QUrl::FullyEncoded));
    // A Yes hands on exactly the URL that was clicked, and a No hands on nothing.
    EXPECT_EQ(mOpened, c.opened ? QList<QUrl>{url} : QList<QUrl>{});
  }
}
