#include "app/single_instance.h"

#include "app/app_texts.h"

#include <QDir>
#include <QStandardPaths>

namespace telvir::app {

SingleInstanceGuard::SingleInstanceGuard(const QString& folder)
    : path_(QDir(folder.isEmpty() ? DefaultFolder() : folder).filePath(QString::fromUtf8(startupTexts::InstanceLockName) + QStringLiteral(".lock"))),
      lock_(std::make_unique<QLockFile>(path_)) {
    // Only a dead owner makes the lock stale: a station may run for hours.
    lock_->setStaleLockTime(0);
}

SingleInstanceGuard::~SingleInstanceGuard() { release(); }

bool SingleInstanceGuard::acquire() {
    if (lock_->isLocked()) return true;
    return lock_->tryLock(0);
}

bool SingleInstanceGuard::held() const { return lock_->isLocked(); }

void SingleInstanceGuard::release() {
    if (lock_->isLocked()) lock_->unlock();
}

QString SingleInstanceGuard::DefaultFolder() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty()) dir = QDir::tempPath();
    QDir().mkpath(dir);
    return dir;
}

} // namespace telvir::app
