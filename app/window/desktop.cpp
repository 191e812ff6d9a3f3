/*
 * Sends the two D-Bus requests without waiting, over a bus fetched on first use, and handles each
 * answer in a lambda tied to a QDBusPendingCallWatcher that deletes itself afterwards. Notify
 * keeps the last notification id in a shared_ptr that the answer handler copies, so the id is
 * still stored if the Desktop has been replaced in the meantime. ShowInFolder opens the folder
 * through QDesktopServices when the bus is down or the file manager call fails; OpenFile uses
 * QDesktopServices alone.
 */
#include "app/window/desktop.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QWidget>
#include <QUrl>
#include <QVariantMap>

#include <memory>
#include <utility>

#include "app/window/window_dialogs.h"

namespace {

constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
constexpr const char* kFileManagerService = "org.freedesktop.FileManager1";
// How long a notification stays, in ms; the desktop may keep it in its list.
constexpr int kNotificationMs = 10000;

}  // namespace

QDBusConnection& Desktop::Bus() {
  // A bus given to the constructor is kept; otherwise the session bus is taken once and reused.
  if (!bus_) bus_ = QDBusConnection::sessionBus();
  return *bus_;
}

void Desktop::Notify(const QString& title, const QString& body) {
  if (!Bus().isConnected()) return;
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kNotificationsService),
                                                     QStringLiteral("/org/freedesktop/Notifications"),
                                                     QString::fromLatin1(kNotificationsService), QStringLiteral("Notify"));
  // The desktop entry names the program and its icon.
  const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("doi-harvest")}};
  // The arguments follow the Notifications spec: application name, id to replace, icon, summary,
  // body, actions, hints and timeout. Id 0 on the first call asks for a new notification, and
  // later calls pass the id the desktop returned.
  call << QStringLiteral("DOI Harvest") << *lastId_ << QStringLiteral("doi-harvest") << title << body
       << QStringList() << hints << kNotificationMs;
  // Without the service the bus answers with an error, which is dropped.
  auto* watcher = new QDBusPendingCallWatcher(Bus().asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [lastId = lastId_](QDBusPendingCallWatcher* done) {
    const QDBusPendingReply<uint> reply = *done;
    if (!reply.isError()) *lastId = reply.value();
    done->deleteLater();
  });
}

void OpenFile(const QString& file, QWidget* parent) {
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file))) {
    ShowWarning(parent, QStringLiteral("打开 PDF"), QStringLiteral("没有程序能打开 %1").arg(file));
  }
}

void Desktop::ShowInFolder(const QString& file, QWidget* parent) {
  // QPointer lets a late failure skip the warning when the parent widget is already gone.
  const auto openFolder = [file, parent = QPointer<QWidget>(parent)] {
    const QString folder = QFileInfo(file).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)) && parent) {
      ShowWarning(parent, QStringLiteral("在文件夹中显示"), QStringLiteral("无法打开文件夹 %1").arg(folder));
    }
  };
  if (!Bus().isConnected()) {
    openFolder();
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kFileManagerService),
                                                     QStringLiteral("/org/freedesktop/FileManager1"),
                                                     QString::fromLatin1(kFileManagerService), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(file).toString()} << QString();
  // No file manager on the bus: the folder opens the desktop's usual way.
  auto* watcher = new QDBusPendingCallWatcher(Bus().asyncCall(call));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [openFolder](QDBusPendingCallWatcher* done) {
    // Any error, an absent file manager included, falls back to opening the folder.
    if (done->isError()) openFolder();
    done->deleteLater();
  });
}
