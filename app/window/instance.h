// One window per data folder: a later start hands its files to the window
// that is open, over a local socket named after the folder.
//
//   const QString name = InstanceName(dataFolder);
//   if (HandFilesOver(name, files, &error)) return 0;     // a window took them
//   InstanceServer server;
//   server.Listen(name, [&](const std::vector<std::string>& files) { window.TakeFiles(files); }, &error);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

class QLocalServer;

// The local socket's name for dataFolder: another folder (another
// XDG_DATA_HOME) gives another name, so its window is one of its own.
QString InstanceName(const std::string& dataFolder);

// Sends files (as they are, each path's bytes) to the window listening on
// name and waits until it has taken them. false, with error set when not
// null, when no window listens or it did not answer in time.
bool HandFilesOver(const QString& name, const std::vector<std::string>& files, std::string* error);

// Listens on name for later starts; onFiles gets each start's files on the
// thread that owns the server, from its event loop.
class InstanceServer final : public QObject {
 public:
  using FilesEvent = std::function<void(const std::vector<std::string>& files)>;

  InstanceServer();
  ~InstanceServer() override;

  // Takes name over (a socket left by a killed window is removed; the
  // caller holds the folder's lock) and listens. false with error set when
  // it cannot.
  bool Listen(const QString& name, FilesEvent onFiles, std::string* error);

 private:
  QLocalServer* server_;
  FilesEvent onFiles_;
};
