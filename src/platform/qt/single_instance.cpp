/*
 * Lets one copy of the program run per user and passes a later copy's request to the first. The
 * lock file decides who is first; the local socket only carries the request to come forward. A
 * copy that gets the lock listens on the socket, and one that finds it taken writes "raise" there
 * and reports false. The socket file is touched only while the lock is held, both when starting
 * and when releasing. The free functions at the end work on a single guard shared by the whole
 * process.
 */
#include "platform/qt/single_instance.h"

#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>

#include "platform/core/paths.h"

namespace tw::platform {
namespace {

constexpr QByteArrayView RAISE = "raise";
// Longest message a peer may send before it is dropped.
constexpr qint64 MAX_MESSAGE = 16;

// The peer must run as the same user: the runtime folder is private anyway,
// but a socket may end up elsewhere when that folder is missing.
bool peer_is_same_user(QLocalSocket* sock) {
    const qintptr fd = sock->socketDescriptor();
    if (fd < 0) return false;
    struct ucred cred {};
    socklen_t len = sizeof cred;
    // The kernel supplies these credentials, so they do not depend on what the peer sends. A
    // failed query counts as a stranger.
    if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

}  // namespace

SingleInstance::SingleInstance(QString name, QString dir) : name_(std::move(name)), dir_(std::move(dir)) {
    if (dir_.isEmpty()) dir_ = QString::fromStdString(xdg_runtime_dir().string());
}

SingleInstance::~SingleInstance() {
    release();
}

QString SingleInstance::lock_path() const {
    return QDir(dir_).filePath(name_ + QStringLiteral(".lock"));
}
QString SingleInstance::socket_path() const {
    return QDir(dir_).filePath(name_ + QStringLiteral(".sock"));
}

bool SingleInstance::held() const {
    return lock_ && lock_->isLocked();
}

bool SingleInstance::acquire() {
    if (held()) return true;
    QDir().mkpath(dir_);
    lock_ = std::make_unique<QLockFile>(lock_path());
    // A lock left by a crashed copy is taken over at once.
    lock_->setStaleLockTime(0);
    if (!lock_->tryLock(0)) {
        const auto err = lock_->error();
        lock_.reset();
        if (err == QLockFile::LockFailedError) {
            if (!send_raise(socket_path())) spdlog::warn("single instance: the running copy did not answer");
            return false;
        }
        // A lock that cannot be made at all must not keep the shop out.
        spdlog::warn("single instance: lock file unusable in {}", dir_.toStdString());
        // Here true does not mean held(): there is no lock and no server, and a later acquire()
        // tries again.
        return true;
    }
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crash would make listen() fail. Removing it is right only because
    // the lock is already ours, so no running copy is using it.
    QLocalServer::removeServer(socket_path());
    // A failed listen is only logged. The lock still keeps a second copy out, but that copy's
    // request goes unanswered.
    if (!server_->listen(socket_path())) {
        spdlog::warn("single instance: cannot listen on {}: {}", socket_path().toStdString(),
                     server_->errorString().toStdString());
    }
    connect(server_, &QLocalServer::newConnection, this, &SingleInstance::on_new_connection);
    return true;
}

void SingleInstance::release() {
    if (server_) {
        server_->close();
        server_->deleteLater();
        server_ = nullptr;
        // This comes before the unlock: once the lock is free a new copy may listen at the same
        // path, and a late removal would delete its socket.
        QLocalServer::removeServer(socket_path());
    }
    if (lock_) {
        lock_->unlock();
        lock_.reset();
    }
}

void SingleInstance::on_new_connection() {
    while (QLocalSocket* sock = server_ ? server_->nextPendingConnection() : nullptr) {
        if (!peer_is_same_user(sock)) {
            sock->abort();
            // The disconnected signal is not yet tied to deletion for this socket, so it is
            // deleted by hand.
            sock->deleteLater();
            continue;
        }
        QPointer<QLocalSocket> guard(sock);
        connect(sock, &QLocalSocket::disconnected, sock, &QObject::deleteLater);
        connect(sock, &QLocalSocket::readyRead, this, [this, guard] {
            if (!guard) return;
            if (guard->bytesAvailable() > MAX_MESSAGE) {
                guard->abort();
                return;
            }
            // A message may arrive in pieces. With "rai" there is no line end and fewer than 6
            // bytes, so the next readyRead is awaited.
            if (!guard->canReadLine() && guard->bytesAvailable() < RAISE.size() + 1) return;
            const QByteArray line = guard->readLine(MAX_MESSAGE).trimmed();
            guard->disconnectFromServer();
            if (line == RAISE && on_raise_) on_raise_();
        });
    }
}

bool SingleInstance::send_raise(const QString& socket_path, int timeout_ms) {
    QLocalSocket sock;
    sock.connectToServer(socket_path);
    if (!sock.waitForConnected(timeout_ms)) return false;
    sock.write("raise\n");
    if (!sock.waitForBytesWritten(timeout_ms)) return false;
    sock.disconnectFromServer();
    // Each of the three waits has its own limit, so with the default 1000 ms the call can block
    // for about three seconds.
    if (sock.state() != QLocalSocket::UnconnectedState) sock.waitForDisconnected(timeout_ms);
    return true;
}

namespace {
SingleInstance*& guard_instance() {
    static SingleInstance* g = nullptr;
    return g;
}
}  // namespace

bool acquire_single_instance(std::function<void()> on_raise) {
    auto*& g = guard_instance();
    if (!g) g = new SingleInstance();
    // Set before acquire(), so the callback is in place when the first request comes in.
    g->set_on_raise(std::move(on_raise));
    return g->acquire();
}

void release_single_instance() {
    if (auto* g = guard_instance()) g->release();
}

}  // namespace tw::platform
