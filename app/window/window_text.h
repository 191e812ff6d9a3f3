// Bytes and the window's texts: the one place where the window decodes.
#pragma once

#include <string_view>

#include <QByteArray>
#include <QFile>
#include <QString>

#include "runtime/text.h"

// Text as the screen shows it: UTF-8 decoded, invalid bytes as replacement
// characters.
inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A file name's bytes as Qt names the file, and back.
inline QString FileName(std::string_view bytes) {
  return QFile::decodeName(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())));
}
inline Text FileNameBytes(const QString& name) { return QFile::encodeName(name).toStdString(); }
