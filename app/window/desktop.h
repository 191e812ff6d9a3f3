// What the window asks of the desktop over D-Bus, each call sent and its
// answer taken later through the event loop, so nothing waits: a
// notification (org.freedesktop.Notifications) and a file shown in the file
// manager (org.freedesktop.FileManager1). A desktop without the service is
// no error: the notification is left out, the folder opened instead.
//
//   Desktop desktop;                      // the session bus
//   desktop.Notify("采链接", "采集完成：访问 29 行，找到 27 个链接");
//   desktop.ShowInFolder("/home/u/out/pdf/10.1000_x.pdf", window);
#pragma once

#include <memory>
#include <optional>
#include <utility>

#include <QDBusConnection>
#include <QString>

class QWidget;

class Desktop final {
 public:
  // The session bus, reached at the first call.
  Desktop() = default;
  explicit Desktop(QDBusConnection bus) : bus_(std::move(bus)) {}

  // Shows title and body; each notification replaces the one before, so the
  // desktop shows one for the window. Nothing, and no message, when the bus
  // or the service is missing or the service refuses.
  void Notify(const QString& title, const QString& body);
  // Shows file selected in the file manager when one offers FileManager1,
  // else opens its folder (QDesktopServices); a warning over parent, later,
  // when the folder could not be opened either.
  void ShowInFolder(const QString& file, QWidget* parent);

 private:
  QDBusConnection& Bus();

  std::optional<QDBusConnection> bus_;
  // The id of the last notification shown, replaced by the next.
  std::shared_ptr<uint> lastId_ = std::make_shared<uint>(0);
};

// Opens file with the desktop's program for it (QDesktopServices); a
// warning over parent when none opens it.
void OpenFile(const QString& file, QWidget* parent);
