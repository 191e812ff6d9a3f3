/*
 * Feeds text sources to an IntakeQueue and applies what it produces to the list through
 * list_.Post. The deliver callback does each batch's heavy work where it is called: it copies
 * lines for the list file, counts lines with no DOI or several, and builds rows with their sources
 * for an import, then posts the append. finished posts the bookkeeping, and expect posts room made
 * ahead for the rows. pendingIntakes_ counts sources added and not yet finished; when it falls to
 * zero, ShowRowCount builds one status message from the failures and counts gathered so far, and
 * resets them.
 */
#include "app/window/list_intake.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QStatusBar>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/window/window_list.h"
#include "app/window/window_text.h"
#include "domain/doi.h"
#include "domain/doi_import.h"

ListIntake::ListIntake(WindowList& list, QStatusBar* statusBar, QWidget* window, const WindowDialogs& dialogs)
    : list_(list), statusBar_(statusBar), window_(window), dialogs_(dialogs) {
  // Made in the body, after every other member is set. Each callback only posts work to list_ with
  // this as context, so the counters and the list are touched only in the posted lambdas.
  intake_ = std::make_unique<IntakeQueue>(IntakeQueue::Events{
      .deliver =
          [this](IntakeQueue::Id, TextList&& lines, TextList&& sources) {
            // The copy for the list file is made here, off the GUI thread.
            std::vector<std::string> stored;
            std::vector<std::string> storedSources;
            // Without a list file, stored and storedSources stay empty.
            if (list_.keepsListFile()) {
              stored.assign(lines.begin(), lines.end());
              storedSources.assign(sources.begin(), sources.end());
            }
            std::size_t notDoi = 0;
            std::size_t manyDois = 0;
            for (const Text& line : lines) {
              const std::size_t dois = CountLineDois(line);
              // Lines "10.1/a", "hello" and "10.1/a 10.2/b" add 1 to notDoi and 1 to manyDois,
              // when CountLineDois gives 1, 0 and 2.
              notDoi += dois == 0 ? 1 : 0;
              manyDois += dois > 1 ? 1 : 0;
            }
            // An import's rows, each with its source, are made here too.
            std::vector<HarvestRow> found;
            // Sources present mark an import. Each line becomes a row, and lines is emptied, so
            // the posted lambda gets either lines or found, never both. sources[i] needs at least
            // as many entries as lines.
            if (!sources.empty()) {
              found.reserve(lines.size());
              for (std::size_t i = 0; i < lines.size(); ++i) {
                found.emplace_back(std::move(lines[i]));
                found.back().SetSource(sources[i]);
              }
              lines = TextList();
            }
            list_.Post(this, [this, lines = std::move(lines), found = std::move(found), stored = std::move(stored),
                              storedSources = std::move(storedSources), notDoi, manyDois]() mutable {
              // One of lines and found is empty, so this adds the batch's rows once.
              intakeRows_ += lines.size() + found.size();
              intakeNotDoi_ += notDoi;
              intakeManyDois_ += manyDois;
              if (found.empty()) {
                list_.Append(std::move(lines), std::move(stored));
              } else {
                list_.AppendFound(std::move(found), std::move(stored), std::move(storedSources));
              }
              // The queue is told the batch was taken only after the append.
              intake_->BatchTaken();
            });
          },
      .finished =
          [this](IntakeQueue::Id, const IntakeSource& source, const std::string& error, const ListNotes& notes) {
            list_.Post(this, [this, source, error, notes] {
              // Notes add up across sources until the next message.
              intakeNotes_.nulBytes += notes.nulBytes;
              intakeNotes_.longLines += notes.longLines;
              IntakeFinished(source, error);
            });
          },
      // Room for the whole file at once: appending a batch then never moves
      // the rows already there, which for a long list held this thread up.
      // Its pages are mapped here, off the GUI thread.
      .expect =
          [this](IntakeQueue::Id, std::size_t lines) {
            // The room is made where expect is called and moved into the model by the posted
            // lambda.
            list_.Post(this, [this, room = RoomForRows(lines)]() mutable { list_.model().AdoptRoom(std::move(room)); });
          }});
}

ListIntake::~ListIntake() = default;

void ListIntake::OnFileDropped(const Text& path) { Add({.path = path}); }

void ListIntake::Add(IntakeSource source) {
  // Counted before queueing, so a finish that comes back quickly never drives the count below
  // zero.
  ++pendingIntakes_;
  intake_->Add(std::move(source));
}

void ListIntake::IntakeFinished(const IntakeSource& source, const std::string& error) {
  --pendingIntakes_;
  if (!error.empty()) {
    const QString name =
        QFileInfo(QString::fromLocal8Bit(source.path.data(), static_cast<qsizetype>(source.path.size()))).fileName();
    intakeFailures_.append(QStringLiteral("无法读取 %1：%2").arg(name, FromUtf8(error)));
  } else if (source.import && intakeRows_ == 0) {
    intakeFailures_.append(QStringLiteral("没有找到 DOI"));
  }
  // Only file imports with a hash are remembered; clipboard text carries bytes and is skipped.
  if (source.import && !source.bytes && !source.sha256.empty()) list_.RememberImport({source.path, source.sha256});
  // A file's rows go to the list file in one transaction.
  if (ListStore* file = list_.listFile()) file->Flush();
  // One message once the files dropped together are in: every failure, then the count.
  if (pendingIntakes_ == 0) ShowRowCount();
}

void ListIntake::ShowRowCount() {
  QString text = intakeFailures_.join(QStringLiteral("；"));
  intakeFailures_.clear();
  if (!text.isEmpty()) text += QStringLiteral("。");
  // Each counter is read and reset to zero in one step, so the next round starts clean even when
  // nothing is shown.
  const std::size_t notDoi = std::exchange(intakeNotDoi_, 0);
  const std::size_t manyDois = std::exchange(intakeManyDois_, 0);
  const Text notes = ListNotesText(std::exchange(intakeNotes_, {}));
  intakeRows_ = 0;
  // During a run the status bar shows the run's progress; a failure still shows.
  if (list_.jobUnderWay() && text.isEmpty()) return;
  text += QStringLiteral("共 %1 行").arg(GetRowCount(list_.model()));
  if (notDoi > 0) text += QStringLiteral("，其中 %1 行不是 DOI").arg(notDoi);
  // Example: notDoi 2 and manyDois 1 with 10 rows give "共 10 行，其中 2 行不是 DOI，1 行有多个 DOI（只问第一个）".
  if (manyDois > 0) {
    text += (notDoi > 0 ? QStringLiteral("，") : QStringLiteral("，其中 ")) +
            QStringLiteral("%1 行有多个 DOI（只问第一个）").arg(manyDois);
  }
  if (!notes.empty()) text += QStringLiteral("；") + FromUtf8(notes);
  statusBar_->showMessage(text);
}

void ListIntake::OnOpenFiles() {
  dialogs_.openFiles([this](const QStringList& files) {
    for (const QString& file : files) OnFileDropped(FileNameBytes(file));
  });
}

void ListIntake::OnPasteDois() { TakeInClipboard(false); }

// extract gives a fresh DoiImport, so the DOIs found in the text are imported; a plain paste
// passes null and takes the text line by line.
void ListIntake::TakeInClipboard(bool extract) {
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) {
    statusBar_->showMessage(QStringLiteral("剪贴板里没有文字"));
    return;
  }
  // toStdString gives the text as UTF-8 bytes, read as a file's bytes would be.
  Add({.bytes = text.toStdString(), .import = extract ? std::make_shared<DoiImport>() : nullptr});
}

void ListIntake::OnImportReferences() {
  AskForFiles(window_, QStringLiteral("导入参考文献"),
              QStringLiteral("参考文献 (*.bib *.ris *.csv *.txt *.enw *.nbib);;所有文件 (*)"),
              [this](const QStringList& files) {
                // The files chosen together are one import: a DOI once among them.
                const auto import = std::make_shared<DoiImport>();
                // All files chosen share one import object, so a DOI found in several of them
                // becomes one row.
                for (const QString& file : files) Add({.path = FileNameBytes(file), .import = import});
              });
}

void ListIntake::OnExtractFromClipboard() { TakeInClipboard(true); }
