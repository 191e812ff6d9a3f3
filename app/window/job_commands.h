// The commands that start a job in the window, each choosing its rows when
// chosen: 采链接 (asking once, on a list with results, "继续未完成的 N 行",
// "全部重新采集" or "取消"), 采未采集到的, 采链接并下载 PDF and 下载 PDF… (after
// asking for the folder the PDFs go to), 继续未完成的 and 重采所选行. Every
// question is opened, not exec()'d; the job itself is WindowJob's.
//
//   JobCommands commands(job, list, statusBar, window, dialogs);
//   commands.OnCollectLinks();
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>

#include "app/window/window_dialogs.h"

class HarvestTableModel;
class QStatusBar;
class QWidget;
class WindowJob;
class WindowList;

class JobCommands final : public QObject {
 public:
  // The job's folder is asked with dialogs.downloadFolder, starting at the
  // last one, else at exportFolder() (the export's folder, "" for none);
  // the other questions belong to window.
  JobCommands(WindowJob& job, WindowList& list, QStatusBar* statusBar, QWidget* window, const WindowDialogs& dialogs,
              std::function<std::string()> exportFolder);

  // Every row's page; on a list with results, after asking.
  void OnCollectLinks();
  // The rows whose link cell is empty now, in order.
  void OnCollectMissingLinks();
  // Every row's page, each row's PDF fetched right after its page gave a
  // link, into the folder asked for.
  void OnCollectAndDownload();
  // The PDF of every row with a link, into the folder asked for (starting at
  // the last one); nothing when cancelled.
  void OnDownloadPdfs();
  // The rows whose page has no definite answer (engine/plan.h), and with
  // the last job's download on, the files still missing; the status bar
  // says so when there are none.
  void OnContinueUnfinished();
  // These rows' pages asked again, definite answers included.
  void OnRetrySelectedRows(const std::vector<int>& rows);

 private:
  // The job's folder, asked for; its PDF folder (made when missing) given to
  // chosen; not when cancelled or not usable (the status bar says why).
  void AskDownloadFolder(std::function<void(const std::string& pdfFolder)> chosen);
  // Asks once when some rows have results, else starts at once.
  void StartOrAskToContinue(bool download, const std::string& folder);
  // The rows a 继续 job works: those PlanRow gives work for.
  std::vector<int> UnfinishedRows(bool download) const;
  std::vector<int> AllRowsOfList() const;

  WindowJob& job_;
  HarvestTableModel& 超级列表框1;
  QStatusBar* statusBar_;
  QWidget* window_;
  const WindowDialogs& dialogs_;
  std::function<std::string()> exportFolder_;
};
