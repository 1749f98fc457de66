#pragma once
// One running copy per user: a lock file in $XDG_RUNTIME_DIR, plus a local
// socket beside it on which a second copy asks the first to come forward.
// The socket accepts only the word "raise" from a peer of the same user.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace tw::platform {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `name` names the lock and the socket; `dir` defaults to the runtime folder.
    explicit SingleInstance(QString name = QStringLiteral("Tidewick_SingleInstance_v3"), QString dir = {});
    ~SingleInstance() override;

    // True when this process may go on starting. False when another copy
    // holds the lock; that copy has then been asked to come forward.
    bool acquire();
    // Lets a new copy start (restart): drops the lock and the socket.
    void release();
    bool held() const;

    // Called on the UI thread when another copy asks this one to come forward.
    void set_on_raise(std::function<void()> fn) { on_raise_ = std::move(fn); }

    QString lock_path() const;
    QString socket_path() const;

    // Sends "raise" to the copy that listens on `socket_path`; true when sent.
    static bool send_raise(const QString& socket_path, int timeout_ms = 1000);

private:
    void on_new_connection();

    QString name_;
    QString dir_;
    std::unique_ptr<QLockFile> lock_;
    QLocalServer* server_ = nullptr;
    std::function<void()> on_raise_;
};

// The one guard of the process (the entry point takes it, a restart frees it).
bool acquire_single_instance(std::function<void()> on_raise);
void release_single_instance();

}  // namespace tw::platform
