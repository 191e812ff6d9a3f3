// Dropping files on a widget the way a file manager does, for the window
// tests.
#pragma once

#include <string>
#include <vector>

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

// Drags mime onto target: enter, then drop. Returns whether the drag was
// accepted on entering.
inline bool DragAndDrop(QWidget* target, const QMimeData& mime) {
  const QPoint at(10, 10);
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return enter.isAccepted();
}

// Drops the local files at paths on target, in order, as one drag.
inline bool DropFiles(QWidget* target, const std::vector<std::string>& paths) {
  QMimeData mime;
  QList<QUrl> urls;
  for (const std::string& path : paths) urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
  mime.setUrls(urls);
  return DragAndDrop(target, mime);
}
