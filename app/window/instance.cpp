/*
 * Lets a second start of the program hand its file paths to the window already open for the same
 * data folder, over a local socket named from a hash of that folder. HandFilesOver sends one
 * length-prefixed message and blocks until a one-byte answer arrives. InstanceServer buffers each
 * connection's bytes, takes out a whole message, passes its paths to the callback given to Listen
 * and then answers. The answer is written only after that callback returns, so the sender learns
 * the files were taken.
 */
#include "app/window/instance.h"

#include <memory>
#include <optional>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDataStream>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

// The message: a 32-bit length, then a QDataStream of the paths as byte
// arrays. The answer: one byte.
constexpr char kTaken = 'K';
constexpr int kAnswerTimeoutMs = 5000;

// QDataStream writes the length as a 32-bit value in its default big-endian order, which matches
// the reader's four-byte head. Even an empty list gives a non-empty body holding the list's count.
QByteArray Message(const std::vector<std::string>& files) {
  QList<QByteArray> paths;
  for (const std::string& file : files) paths.append(QByteArray::fromStdString(file));
  QByteArray body;
  QDataStream bodyStream(&body, QIODevice::WriteOnly);
  bodyStream << paths;
  QByteArray message;
  QDataStream head(&message, QIODevice::WriteOnly);
  head << static_cast<quint32>(body.size());
  return message + body;
}

// The paths of a whole message at the start of buffer, taken out of it;
// nothing while the message is not whole yet.
std::optional<std::vector<std::string>> TakeMessage(QByteArray& buffer) {
  // A message split over several reads stays in the buffer until its head and whole body have
  // arrived.
  if (buffer.size() < 4) return std::nullopt;
  quint32 size = 0;
  QDataStream head(buffer.left(4));
  head >> size;
  // The sum is taken in 64 bits, so a size near the 32-bit limit cannot wrap.
  if (static_cast<quint64>(buffer.size()) < 4 + static_cast<quint64>(size)) return std::nullopt;
  QList<QByteArray> paths;
  QDataStream body(buffer.mid(4, static_cast<qsizetype>(size)));
  body >> paths;
  buffer.remove(0, 4 + static_cast<qsizetype>(size));
  std::vector<std::string> files;
  for (const QByteArray& path : paths) files.push_back(path.toStdString());
  return files;
}

// Why a local connection failed, in the window's language: Qt's own
// texts are English.
std::string LocalSocketReason(QLocalSocket::LocalSocketError error) {
  switch (error) {
    case QLocalSocket::ServerNotFoundError:
      return "找不到已打开的窗口";
    case QLocalSocket::ConnectionRefusedError:
      return "已打开的窗口拒绝连接";
    case QLocalSocket::PeerClosedError:
      return "已打开的窗口断开了连接";
    case QLocalSocket::SocketAccessError:
      return "没有权限连接已打开的窗口";
    case QLocalSocket::SocketTimeoutError:
      return "已打开的窗口没有回应";
    default:
      return "本地连接出错（代码 " + std::to_string(static_cast<int>(error)) + "）";
  }
}

std::string LocalServerReason(QAbstractSocket::SocketError error) {
  switch (error) {
    case QAbstractSocket::AddressInUseError:
      return "名称已被占用";
    case QAbstractSocket::SocketAccessError:
      return "没有权限";
    case QAbstractSocket::SocketResourceError:
      return "系统资源不足";
    default:
      return "本地监听出错（代码 " + std::to_string(static_cast<int>(error)) + "）";
  }
}

}  // namespace

QString InstanceName(const std::string& dataFolder) {
  // Hashed: a socket path has a short length limit.
  const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(dataFolder), QCryptographicHash::Sha256);
  // The 24 hex digits keep 12 bytes of the digest, and the same folder always gives the same name
  // in both starts.
  return QStringLiteral("doi-harvest-") + QString::fromLatin1(hash.toHex().left(24));
}

bool HandFilesOver(const QString& name, const std::vector<std::string>& files, std::string* error) {
  // Start-up, before any window: a blocking wait with a deadline holds up
  // nothing.
  QLocalSocket socket;
  socket.connectToServer(name);
  if (!socket.waitForConnected(kAnswerTimeoutMs)) {
    if (error) *error = LocalSocketReason(socket.error());
    return false;
  }
  socket.write(Message(files));
  // A false return with nothing left to write is not a failure.
  if (!socket.waitForBytesWritten(kAnswerTimeoutMs) && socket.bytesToWrite() > 0) {
    if (error) *error = LocalSocketReason(socket.error());
    return false;
  }
  // Anything but the one answer byte, or no byte in time, counts as not taken.
  if (!socket.waitForReadyRead(kAnswerTimeoutMs) || socket.read(1) != QByteArray(1, kTaken)) {
    if (error) *error = "已打开的窗口没有回应：" + LocalSocketReason(socket.error());
    return false;
  }
  return true;
}

InstanceServer::InstanceServer() : server_(new QLocalServer(this)) {}

InstanceServer::~InstanceServer() = default;

bool InstanceServer::Listen(const QString& name, FilesEvent onFiles, std::string* error) {
  onFiles_ = std::move(onFiles);
  // Clears a socket left behind by a start that ended without closing it, so listen does not fail
  // on the name.
  QLocalServer::removeServer(name);
  // Only the same user may connect.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name)) {
    if (error) *error = LocalServerReason(server_->serverError());
    return false;
  }
  QObject::connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      // Each connection gets its own buffer, kept alive by the lambda that holds it until the
      // socket is deleted.
      auto buffer = std::make_shared<QByteArray>();
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const std::optional<std::vector<std::string>> files = TakeMessage(*buffer);
        if (!files) return;
        if (onFiles_) onFiles_(*files);
        socket->write(QByteArray(1, kTaken));
        socket->flush();
      });
    }
  });
  return true;
}
